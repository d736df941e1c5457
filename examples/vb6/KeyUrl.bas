Attribute VB_Name = "KeyUrl"
' KeyUrl: SetWebAddr for Visual Basic 6 hosts (32-bit: the x86 keyurl.dll).
' Add this module to the project (Project > Add Module > Existing) and put
' keyurl.dll beside the .exe, or beside VB6.EXE while running in the IDE.
'
' The key keeps a web address as bytes, and keyurl's commands store text in
' code page 936 (GBK): StoreWebAddr does the same whatever the system's code
' page is, and raises error 5 for text that code page 936 cannot hold. The
' buffers go to the DLL as Byte arrays: a String argument would be converted
' with the system's code page, which on a Western Windows has no Chinese.
Option Explicit

' docs-begin: vb6
Private Declare Function SetWebAddr Lib "keyurl.dll" _
    (ByRef Url As Byte, ByRef DevicePath As Byte, ByRef Message As Byte) As Long
Private Declare Function WideCharToMultiByte Lib "kernel32" _
    (ByVal CodePage As Long, ByVal Flags As Long, ByVal WideText As Long, _
     ByVal WideLength As Long, ByRef Bytes As Any, ByVal ByteCount As Long, _
     ByVal DefaultChar As Long, ByRef UsedDefaultChar As Long) As Long
Private Declare Function MultiByteToWideChar Lib "kernel32" _
    (ByVal CodePage As Long, ByVal Flags As Long, ByRef Bytes As Any, _
     ByVal ByteCount As Long, ByVal WideText As Long, ByVal WideLength As Long) As Long

Private Const CP936 As Long = 936
Private Const WC_NO_BEST_FIT_CHARS As Long = &H400
Private Const PATH_BUFFER_SIZE As Long = 260    ' a device interface path fits MAX_PATH
Private Const MESSAGE_BUFFER_SIZE As Long = 42  ' the longest message with its NUL

' Text in code page 936, NUL-terminated: UBound is the text's length in bytes.
' Raises error 5 for a NUL in the text or a character code page 936 lacks.
Public Function ToCodePage936(ByVal Text As String) As Byte()
    Dim Bytes() As Byte, Size As Long, UsedDefault As Long
    If InStr(Text, vbNullChar) > 0 Then
        Err.Raise 5, "KeyUrl", "a NUL at position " & InStr(Text, vbNullChar)
    End If
    If Len(Text) = 0 Then
        ReDim Bytes(0)
        ToCodePage936 = Bytes
        Exit Function
    End If
    Size = WideCharToMultiByte(CP936, WC_NO_BEST_FIT_CHARS, StrPtr(Text), Len(Text), _
                               ByVal 0&, 0, 0, UsedDefault)
    If Size = 0 Then Err.Raise 5, "KeyUrl", "the text has no code page 936 form"
    ReDim Bytes(Size)   ' Size + 1 bytes: the last one stays 0
    UsedDefault = 0
    WideCharToMultiByte CP936, WC_NO_BEST_FIT_CHARS, StrPtr(Text), Len(Text), _
                        Bytes(0), Size, 0, UsedDefault
    If UsedDefault <> 0 Then
        Err.Raise 5, "KeyUrl", "the text has a character that code page 936 lacks"
    End If
    ToCodePage936 = Bytes
End Function

' The text of a NUL-terminated buffer in code page 936.
Private Function FromCodePage936(Buffer() As Byte) As String
    Dim Length As Long, Count As Long, Text As String
    Do While Length <= UBound(Buffer)
        If Buffer(Length) = 0 Then Exit Do
        Length = Length + 1
    Loop
    If Length = 0 Then Exit Function
    Count = MultiByteToWideChar(CP936, 0, Buffer(0), Length, 0, 0)
    Text = String$(Count, vbNullChar)
    MultiByteToWideChar CP936, 0, Buffer(0), Length, StrPtr(Text), Count
    FromCodePage936 = Text
End Function

' Stores Url in the key and returns SetWebAddr's value: 1 when the whole
' record is in the key, else 0. DevicePath: "" to let the library find the
' key; it then holds the path the library used, to pass again on later
' calls. Message: one of the key's three messages. Raises error 5, before
' the key is touched, for text the key cannot be given.
Public Function StoreWebAddr(ByVal Url As String, ByRef DevicePath As String, _
                             ByRef Message As String) As Long
    Dim UrlBytes() As Byte, Given() As Byte, I As Long
    Dim PathBytes(PATH_BUFFER_SIZE - 1) As Byte, MessageBytes(MESSAGE_BUFFER_SIZE - 1) As Byte
    UrlBytes = ToCodePage936(Url)
    ' Device paths are ASCII, which code page 936 keeps as it is.
    Given = ToCodePage936(DevicePath)
    If UBound(Given) >= PATH_BUFFER_SIZE Then
        Err.Raise 5, "KeyUrl", "the device path does not fit 260 bytes"
    End If
    For I = 0 To UBound(Given)
        PathBytes(I) = Given(I)
    Next
    StoreWebAddr = SetWebAddr(UrlBytes(0), PathBytes(0), MessageBytes(0))
    DevicePath = FromCodePage936(PathBytes)
    Message = FromCodePage936(MessageBytes)
End Function
' docs-end: vb6
