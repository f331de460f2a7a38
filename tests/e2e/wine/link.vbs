' Kavrel.Focuser late-bound from VBScript against a simulated controller on
' COM1: Link on an empty profile (the default COM Port is written back), the
' loaded settings, refused moves, configuration while linked, and a link to a
' port that does not exist.
Const kProfileKey = "HKLM\SOFTWARE\Wow6432Node\ASCOM\Focuser Drivers\Kavrel.focuser\"
Const kDriverSource = "Kavrel Focuser Driver"
Dim shell, focuser, position, description
Set shell = CreateObject("WScript.Shell")
Set focuser = CreateObject("Kavrel.Focuser")
Check "profile registration", shell.RegRead(kProfileKey), "Kavrel"

focuser.Link = True
Check "Link", focuser.Link, True
Check "COM Port written back", shell.RegRead(kProfileKey & "COM Port"), "1"
Check "Absolute", focuser.Absolute, True
Check "MaxStep (default)", focuser.MaxStep, CLng(40000)
Check "MaxIncrement (default)", focuser.MaxIncrement, CLng(10000)
Check "IsMoving", focuser.IsMoving, False
Check "position", focuser.position, CLng(20000)

Dim targets, i
targets = Array(CLng(40001), CLng(-1), CLng(&H7FFFFFFF))
On Error Resume Next
For i = 0 To UBound(targets)
  focuser.Move targets(i)
  CheckError "Move " & targets(i), Err.Number, Err.Source, Err.Description, _
    &H80040503, kDriverSource, "The focuser move position is invalid (<0 or >MaxStep)."
  Err.Clear
Next
focuser.SetupDialog
CheckError "SetupDialog while linked", Err.Number, Err.Source, Err.Description, _
  &H8004040F, kDriverSource, "You cannot change the driver's configuration while it is connected."
Err.Clear
On Error GoTo 0
Check "IsMoving after refused moves", focuser.IsMoving, False

focuser.Link = False
Check "Link after unlinking", focuser.Link, False

' A port that does not exist: the error names the port and the system's reason.
shell.RegWrite kProfileKey & "COM Port", "9", "REG_SZ"
On Error Resume Next
focuser.Link = True
Check "error number of a missing port", Err.Number, &H80040600
Check "error source of a missing port", Err.Source, "Kavrel Serial"
description = Err.Description
Err.Clear
On Error GoTo 0
Check "description of a missing port", Left(description, 29), "COM Port = 9 Cannot open COM9"
If Len(description) <= 31 Then
  failed = failed + 1
  WScript.Echo "FAIL: no system reason in """ & description & """"
End If
Check "Link after the failed link", focuser.Link, False
shell.RegWrite kProfileKey & "COM Port", "1", "REG_SZ"
Set focuser = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
