Attribute VB_Name = "Example"
' A Visual Basic 6 host: StoreWebAddr (KeyUrl.bas) from Sub Main. Make a
' Standard EXE project, add both modules, set the Startup Object to
' Sub Main, and put the x86 keyurl.dll beside the .exe.
'
'   Example.exe URL
'
' Shows the return value, the path buffer and the message in a message box,
' which shows the Chinese message only where the system's code page is 936.
' The command line (Command$) comes in the system's code page: a URL with
' characters beyond it is best typed into a form's text box, which is Unicode.
Option Explicit

Sub Main()
    ' docs-begin: vb6-call
    Dim Path As String, Message As String, Returned As Long
    Path = ""   ' empty: the library finds the key
    On Error GoTo Refused
    Returned = StoreWebAddr(Command$, Path, Message)
    On Error GoTo 0
    MsgBox "SetWebAddr returned " & Returned & vbCrLf & _
           "device path: " & Path & vbCrLf & "message: " & Message
    ' docs-end: vb6-call
    Exit Sub
Refused:
    MsgBox "not stored: " & Err.Description, vbExclamation
End Sub
