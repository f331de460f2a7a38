' The checks every VBScript test runs on: the wine harness puts this in front
' of each script. Each script ends with the closing line "N passed, N failed"
' and a non-zero exit code on failure, since an unhandled script error exits 0.
Option Explicit
Dim passed, failed
passed = 0
failed = 0

Sub Check(name, actual, expected)
  If TypeName(actual) = TypeName(expected) And actual = expected Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL: " & name & " is " & TypeName(actual) & " """ & actual & """, expected " & _
      TypeName(expected) & " """ & expected & """"
  End If
End Sub

Sub CheckError(name, number, source, description, expectedNumber, expectedSource, expectedDescription)
  Check name & " error number", number, expectedNumber
  Check name & " error source", source, expectedSource
  Check name & " error description", description, expectedDescription
End Sub
