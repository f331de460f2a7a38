' Kavrel.Focuser late-bound from VBScript, without a controller: the members
' that need none, DecimalToHex, the not-implemented errors with their exact
' number, source and description, and the single-instance guard.
Const kNotImplemented = &H80040400
Const kDriverSource = "Kavrel Focuser Driver"
Dim focuser, second, value

Set focuser = CreateObject("Kavrel.Focuser")

' A new object, before any link.
Check "Link", focuser.Link, False
Check "Absolute", focuser.Absolute, False
Check "IsMoving", focuser.IsMoving, False
Check "MaxIncrement", focuser.MaxIncrement, CLng(0)
Check "MaxStep", focuser.MaxStep, CLng(0)
Check "TempComp", focuser.TempComp, False
Check "TempCompAvailable", focuser.TempCompAvailable, False

' value, length, expected text: padded, never cut, eight digits when negative.
Dim cases, i
cases = Array( _
  Array(255, 4, "00FF"), Array(0, 0, "0"), Array(10, 1, "A"), Array(74565, 2, "12345"), _
  Array(-1, 2, "FFFFFFFF"), Array(2020, 4, "07E4"), Array(&H7FFFFFFF, 0, "7FFFFFFF"))
For i = 0 To UBound(cases)
  Check "DecimalToHex(" & cases(i)(0) & ", " & cases(i)(1) & ")", _
    focuser.DecimalToHex(cases(i)(0), cases(i)(1)), cases(i)(2)
Next

On Error Resume Next
value = focuser.StepSize
CheckError "StepSize", Err.Number, Err.Source, Err.Description, _
  kNotImplemented, kDriverSource, "Property StepSize  is not implemented in this driver."
Err.Clear
value = focuser.Temperature
CheckError "Temperature", Err.Number, Err.Source, Err.Description, _
  kNotImplemented, kDriverSource, "Property Temperature is not implemented in this driver."
Err.Clear
focuser.TempComp = True
CheckError "TempComp = True", Err.Number, Err.Source, Err.Description, _
  kNotImplemented, kDriverSource, "Property TempComp is not implemented in this driver."
Err.Clear
focuser.TempComp = False
CheckError "TempComp = False", Err.Number, Err.Source, Err.Description, _
  kNotImplemented, kDriverSource, "Property TempComp is not implemented in this driver."
Err.Clear
On Error GoTo 0
Check "TempComp after the refused changes", focuser.TempComp, False

' Only one Focuser per process. The script host reports any creation failure
' as 429 under Wine (425 on Windows); the exact 425 is checked by the C++ client.
On Error Resume Next
Set second = CreateObject("Kavrel.Focuser")
Dim refused
refused = (Err.Number = 425 Or Err.Number = 429)
If Not refused Then WScript.Echo "second creation: error " & Err.Number & " " & Err.Description
Err.Clear
On Error GoTo 0
Check "second creation refused", refused, True

' Released, the guard lets the next creation through.
Set focuser = Nothing
Set focuser = CreateObject("Kavrel.Focuser")
Check "Link after re-creation", focuser.Link, False
Set focuser = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
