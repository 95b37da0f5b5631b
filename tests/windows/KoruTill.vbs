' A script till: late binding as a VB till uses it, through Wine's script host, which can
' neither connect events nor sleep; so Open is followed at once by Close, whose wait
' carries the open's events, and the properties are read afterwards.
Option Explicit
Dim failures : failures = 0
Sub Check(ok, what)
    If Not ok Then
        WScript.Echo "FAILED " & what
        failures = failures + 1
    End If
End Sub

Dim ctl, r
Set ctl = CreateObject("KORU.KoruCtrl")
Check Left(ctl.Version, 23) = "KORU - Version 00.01.25", "Version: " & ctl.Version
Check ctl.Active = 0, "Active before Open"

' Numbers as strings and strings as numbers, as VB passes them.
ctl.PrinterWidth = "40"
ctl.VendorInfo = 123456
Check ctl.VendorInfo = "123456", "VendorInfo: " & ctl.VendorInfo
ctl.OperID = 42
Check ctl.OperID = "42  ", "OperID: [" & ctl.OperID & "]"
ctl.ECRSystemVersionNumber = "V1"
Check Left(ctl.ECRSystemVersionNumber, 2) = "V1", "ECRSystemVersionNumber: " & ctl.ECRSystemVersionNumber

' A method with its optional OperID left out, refused while no session is open.
r = ctl.Purchase("100")
Check r = 0, "Purchase without a session: " & r
Check ctl.LastError = 2016, "LastError after the refused Purchase: " & ctl.LastError

r = ctl.Open
Check r = 1, "Open: " & r
r = ctl.Close
Check r = 1, "Close: " & r
Check ctl.Active = 0, "Active after Close"
Check ctl.LocalMode = 1, "LocalMode after Close"
WScript.Echo "LastError=" & ctl.LastError & " DisplayText=" & ctl.DisplayText
Set ctl = Nothing

If failures > 0 Then WScript.Quit 1
WScript.Echo "script till: passed"
