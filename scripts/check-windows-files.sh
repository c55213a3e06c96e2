#!/usr/bin/env bash
# Checks the Windows programs and libraries of a build by reading their
# files (nothing runs): scripts/check-windows-files.sh BUILD_DIR [i386|x86-64]
# Every .exe and .DLL is a PE file for that processor that imports only
# Windows' own DLLs, 32-bit also the compiler's runtime DLLs that the build
# puts beside its programs (and is not large address aware), and every
# card-server library (DULMO32.DLL outside fakes/) exports DulmoComand
# under that plain name and nothing else; the window, Dulmot32.exe, is a
# GUI program.
# Prints one line per file and ends with "checked N files, N failed".
set -uo pipefail
dir=${1:?build directory}
arch=${2:-i386}
case $arch in
i386) format="PE32 executable" machine="Intel 80386" objdump=i686-w64-mingw32-objdump ;;
x86-64) format="PE32+ executable" machine="x86-64" objdump=x86_64-w64-mingw32-objdump ;;
*)
  echo "unknown processor $arch" >&2
  exit 2
  ;;
esac
# What every Windows installation has in its system directory.
windows_dlls=" kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll advapi32.dll \
shell32.dll ole32.dll oleaut32.dll winscard.dll ws2_32.dll msvcrt.dll ntdll.dll "
# On 32-bit, GCC's unwinder is shared (cmake/MinGW.cmake).
[ "$arch" = i386 ] && windows_dlls+="libgcc_s_dw2-1.dll libwinpthread-1.dll "

checked=0
failed=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  problems=()
  description=$(file -b "$file")
  [[ $description == "$format"* && $description == *"$machine"* ]] ||
    problems+=("not a $format for $machine: $description")
  headers=$("$objdump" -p "$file" 2>&1)
  # Loaded below 2 GB, a 32-bit module's handle stays positive: the
  # component compares it, signed, with 32.
  [[ $arch == i386 && $headers == *"large address aware"* ]] &&
    problems+=("large address aware")
  while read -r dll; do
    [[ $windows_dlls == *" ${dll,,} "* ]] || problems+=("imports $dll")
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
  relative=${file#"$dir"/}
  # The window is a GUI program: no console comes up with it.
  if [[ $(basename "$file") == Dulmot32.exe ]]; then
    [[ $headers == *"(Windows GUI)"* ]] || problems+=("not a Windows GUI program")
  fi
  if [[ $(basename "$file") == DULMO32.DLL && $relative != fakes/* ]]; then
    exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$headers")
    [ "$exports" = DulmoComand ] || problems+=("exports '${exports//$'\n'/ }', not DulmoComand alone")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok      $relative"
  else
    failed=$((failed + 1))
    echo "FAILED  $relative: $(
      IFS=';'
      echo "${problems[*]}"
    )"
  fi
done < <(find "$dir" \( -name CMakeFiles -o -type d -name 'wine*' -o -path "$dir/fakes/notalib" \
  -o -path "$dir/fakes/otherarch" \) -prune -o \
  -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
echo "checked $checked files, $failed failed"
[ "$checked" -gt 0 ] && [ "$failed" -eq 0 ]
