' Kavrel.Focuser as the installer left it, from a client of either bitness:
' it is created and answers.
Dim focuser
Set focuser = CreateObject("Kavrel.Focuser")
Check "Link", focuser.Link, False
Check "DecimalToHex(2020, 4)", focuser.DecimalToHex(2020, 4), "07E4"
Check "TempCompAvailable", focuser.TempCompAvailable, False
Set focuser = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
