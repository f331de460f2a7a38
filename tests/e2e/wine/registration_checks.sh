# Registration and unregistration of Kavrel.dll with regsvr32, checked in the
# registry of the WoW64 prefix: each bitness's class in its own registry
# view, the ProgID and the type library shared, both DLLs side by side, and
# the one ASCOM profile both use. Sourced by wine_test.sh, which sets $bits
# (this test's DLL) and $other_bits.
source "$here/expectations.sh"

# Nothing of either bitness registered to begin with.
for which in 64 32; do
  install_dll "$which"
  uninstall_dll "$which" || fail "$which-bit regsvr32 /u failed"
done
reset_profile

# This bitness alone.
install_dll
expect_class "$bits"
expect_shared_keys
expect_absent "$class_key" "/reg:$other_bits"
expect_absent "$library_key\\1.0\\0\\win$other_bits"
# Registration leaves the ASCOM profile alone; a new Focuser registers there.
expect_absent "$profile_key"

expect_success "regsvr32 /u" uninstall_dll
expect_absent "$class_key" "/reg:$bits"
expect_absent "HKCR\\Kavrel.Focuser"
expect_absent "$library_key"
expect_absent "HKCR\\Interface\\$interface_id" "/reg:$bits"
expect_success "a second regsvr32 /u" uninstall_dll

# Both side by side; unregistering this one leaves the other whole.
install_dll
install_dll "$other_bits"
expect_class "$bits"
expect_class "$other_bits"
expect_shared_keys
expect_success "regsvr32 /u with the other bitness registered" uninstall_dll
expect_absent "$class_key" "/reg:$bits"
expect_absent "$library_key\\1.0\\0\\win$bits"
expect_class "$other_bits"
expect_value "HKCR\\Kavrel.Focuser\\CLSID" "" "$class_id"
expect_value "HKCR\\Interface\\$interface_id" "" _Focuser "/reg:$other_bits"
expect_success "regsvr32 /u of the other bitness" uninstall_dll "$other_bits"
expect_absent "$class_key" "/reg:$other_bits"
expect_absent "HKCR\\Kavrel.Focuser"
expect_absent "$library_key"

# A Focuser of this bitness registers in the one ASCOM profile, the key that
# 32-bit programs see as HKLM\Software\ASCOM.
install_dll
run_script profile.vbs
expect_value "$profile_key" "" Kavrel
expect_value 'HKLM\Software\ASCOM\Focuser Drivers\Kavrel.focuser' "" Kavrel /reg:32

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || fail "$failed registry checks failed"
