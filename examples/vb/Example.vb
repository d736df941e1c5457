' A Visual Basic .NET host through P/Invoke: keyurl.dll on Windows (on Linux
' under Mono, Example.exe.config beside it maps keyurl.dll to libkeyurl.so.1,
' as for the C# host).
'
'   Example.exe URL [DEVICE_PATH]
'
' Prints the return value, the path buffer and the message; exits 0 when the
' address was stored, 1 when not, 2 on wrong usage.
Imports System
Imports System.IO
Imports System.Runtime.InteropServices
Imports System.Text

' docs-begin: vb
Module KeyUrl
    ' stdcall is the DLL's convention on x86; x64 and Linux have only one.
    <DllImport("keyurl.dll", CallingConvention:=CallingConvention.StdCall,
               CharSet:=CharSet.Ansi, ExactSpelling:=True)>
    Public Function SetWebAddr(url As String, devicePath As StringBuilder,
                               message As Byte()) As Integer
    End Function

    ' devicePath: "" to let the library find the key; the path it found comes
    ' back in the StringBuilder.
    Public Function Store(url As String, devicePath As StringBuilder,
                          ByRef message As String) As Integer
        Dim bytes(41) As Byte   ' 42 bytes
        Dim returned As Integer = SetWebAddr(url, devicePath, bytes)
        ' The message is GBK whatever the system code page is, so it is taken
        ' as bytes. (.NET Core/5+: first
        ' Encoding.RegisterProvider(CodePagesEncodingProvider.Instance).)
        Dim length As Integer = Array.IndexOf(bytes, CByte(0))
        If length < 0 Then length = bytes.Length
        message = Encoding.GetEncoding(936).GetString(bytes, 0, length)
        Return returned
    End Function
End Module
' docs-end: vb

Module Example
    Function Main(args As String()) As Integer
        If args.Length < 1 OrElse args.Length > 2 Then
            Console.Error.WriteLine("usage: Example.exe URL [DEVICE_PATH]")
            Return 2
        End If
        Dim given As String = If(args.Length = 2, args(1), "")
        If given.Length >= 260 Then
            Console.Error.WriteLine("device path too long")
            Return 2
        End If
        ' docs-begin: vb-call
        Dim path As New StringBuilder(given, 260)   ' a device path fits MAX_PATH
        Dim message As String = Nothing
        Dim returned As Integer = KeyUrl.Store(args(0), path, message)
        ' docs-end: vb-call
        Dim output As New StreamWriter(Console.OpenStandardOutput(), New UTF8Encoding(False))
        output.NewLine = vbLf
        output.WriteLine("SetWebAddr returned " & returned)
        output.WriteLine("device path: " & path.ToString())
        output.WriteLine("message: " & message)
        output.Flush()
        Return If(returned = 1, 0, 1)
    End Function
End Module
