' A Visual Basic .NET host: KeyUrl.Store (KeyUrl.vb) from the command line.
' keyurl.dll on Windows (on Linux under Mono, Example.exe.config beside it
' maps keyurl.dll to libkeyurl.so.1, as for the C# host).
'
'   Example.exe URL [DEVICE_PATH]
'
' Prints the return value, the path buffer and the message; exits 0 when the
' address was stored, 1 when not, 2 on wrong usage or a URL with a character
' that code page 936 lacks (refused before the key is touched).
Imports System
Imports System.IO
Imports System.Text

Module Example
    Function Main(args As String()) As Integer
        If args.Length < 1 OrElse args.Length > 2 Then
            Console.Error.WriteLine("usage: Example.exe URL [DEVICE_PATH]")
            Return 2
        End If
        ' docs-begin: vb-call
        Dim path As String = If(args.Length = 2, args(1), "")   ' "": the library finds the key
        Dim result As KeyUrlResult
        Try
            result = KeyUrl.Store(args(0), path)
        Catch e As ArgumentException
            Console.Error.WriteLine("not stored: " & e.Message)
            Return 2
        End Try
        ' docs-end: vb-call
        Dim output As New StreamWriter(Console.OpenStandardOutput(), New UTF8Encoding(False))
        output.NewLine = vbLf
        output.WriteLine("SetWebAddr returned " & result.Returned)
        output.WriteLine("device path: " & path)
        output.WriteLine("message: " & result.Message)
        output.Flush()
        Return If(result.Stored, 0, 1)
    End Function
End Module
