' Creates Kavrel.Focuser once: a new Focuser registers the driver in the ASCOM
' profile, which the harness then reads from both registry views.
Dim focuser
Set focuser = CreateObject("Kavrel.Focuser")
Check "Link of a new Focuser", focuser.Link, False
Set focuser = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
WScript.Quit 0
