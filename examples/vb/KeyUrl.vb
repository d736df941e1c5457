' KeyUrl: SetWebAddr for Visual Basic .NET hosts, through P/Invoke; the C#
' KeyUrl class (KeyUrl.cs) in VB.NET. keyurl.dll on Windows; on Linux under
' Mono, Example.exe.config beside the program maps keyurl.dll to
' libkeyurl.so.1.
'
' The key keeps a web address as bytes, and keyurl's commands store text in
' code page 936 (GBK): Store does the same whatever the system's code page
' is, and refuses text that code page 936 cannot hold.
Imports System
Imports System.Runtime.InteropServices
Imports System.Text

' docs-begin: vb
''' <summary>What one SetWebAddr call answered.</summary>
Public NotInheritable Class KeyUrlResult
    Public Sub New(returned As Integer, message As String)
        Me.Returned = returned
        Me.Message = message
    End Sub

    ''' <summary>SetWebAddr's return value: 1 when the whole record is in the key, else 0.</summary>
    Public ReadOnly Property Returned As Integer

    Public ReadOnly Property Stored As Boolean
        Get
            Return Returned = 1
        End Get
    End Property

    ''' <summary>One of the key's three messages, decoded from code page 936.</summary>
    Public ReadOnly Property Message As String
End Class

Public Module KeyUrl
    ' stdcall is the DLL's convention on x86; x64 and Linux have only one.
    ' Byte arrays, not strings: the marshaller would convert a string with
    ' the system's code page (a Western Windows turns 例 into "?").
    <DllImport("keyurl.dll", CallingConvention:=CallingConvention.StdCall, ExactSpelling:=True)>
    Private Function SetWebAddr(url As Byte(), devicePath As Byte(), message As Byte()) As Integer
    End Function

    Private Const PathBufferSize As Integer = 260    ' a device interface path fits MAX_PATH
    Private Const MessageBufferSize As Integer = 42  ' the longest message with its NUL

    Private ReadOnly Cp936 As Encoding = CodePage936()

    Private Function CodePage936() As Encoding
#If NETCOREAPP Then
        ' .NET Core and .NET 5+ have code page 936 only from this provider;
        ' .NET Framework and Mono have it built in.
        Encoding.RegisterProvider(CodePagesEncodingProvider.Instance)
#End If
        Return Encoding.GetEncoding(936)
    End Function

    ''' <summary>The bytes the key keeps for text: code page 936, no NUL
    ''' added. Throws ArgumentException for a character that code page 936
    ''' lacks (encoders put "?" or a look-alike in its place; a round trip
    ''' shows it).</summary>
    Public Function ToCodePage936(text As String) As Byte()
        If text Is Nothing Then Throw New ArgumentNullException(NameOf(text))
        Dim i As Integer = 0
        While i < text.Length
            Dim n As Integer = If(Char.IsSurrogatePair(text, i), 2, 1)
            Dim character As String = text.Substring(i, n)
            Dim code As Integer = If(n = 2, Char.ConvertToUtf32(text, i), AscW(text(i)))
            If code = 0 Then   ' the library reads up to the first NUL
                Throw New ArgumentException(String.Format("a NUL at position {0}", i))
            End If
            If Cp936.GetString(Cp936.GetBytes(character)) <> character Then
                Throw New ArgumentException(String.Format(
                    "U+{0:X4} at position {1} has no code page 936 form", code, i))
            End If
            i += n
        End While
        Return Cp936.GetBytes(text)
    End Function

    ''' <summary>Stores url in the key. devicePath: "" to let the library
    ''' find the key; it then holds the path the library used, to pass again
    ''' on later calls. Throws ArgumentException, before the key is touched,
    ''' for text with no code page 936 form or a path that does not fit.</summary>
    Public Function Store(url As String, ByRef devicePath As String) As KeyUrlResult
        Dim text As Byte() = ToCodePage936(url)
        Dim urlBytes(text.Length) As Byte   ' NUL-terminated: one byte more
        Array.Copy(text, urlBytes, text.Length)

        ' Device paths are ASCII, which code page 936 keeps as it is.
        Dim given As Byte() = ToCodePage936(If(devicePath, ""))
        If given.Length >= PathBufferSize Then
            Throw New ArgumentException("the device path does not fit 260 bytes")
        End If
        Dim path(PathBufferSize - 1) As Byte
        Array.Copy(given, path, given.Length)

        Dim message(MessageBufferSize - 1) As Byte
        Dim returned As Integer = SetWebAddr(urlBytes, path, message)
        devicePath = Cp936.GetString(path, 0, TextLength(path))
        Return New KeyUrlResult(returned, Cp936.GetString(message, 0, TextLength(message)))
    End Function

    Private Function TextLength(buffer As Byte()) As Integer
        Dim length As Integer = Array.IndexOf(buffer, CByte(0))
        Return If(length < 0, buffer.Length, length)
    End Function
End Module
' docs-end: vb
