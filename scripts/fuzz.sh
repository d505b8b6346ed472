#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a
# while, seeded from the document fixtures.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Targets: zip office_xml word97 rtf image picture_kind picture_checks
# frame_reader at_exit (all by default). Exits non-zero when a target finds a
# crash, a leak, a time-out or (picture_kind, picture_checks) undefined
# behaviour; the input is kept in build-fuzz/artifacts/<target>/. at_exit is
# no fuzzing: the programs that quit while documents are read and categories
# load, built here with AddressSanitizer, must end cleanly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(zip office_xml word97 rtf image picture_kind picture_checks frame_reader at_exit)
build="$root/build-fuzz"
fixtures="$root/tests/fixtures/docs"

# clang and its fuzzer runtime come with the set-up (debian-packages.txt).
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz.sh: clang or its fuzzer runtime is missing; scripts/setup.sh installs them" >&2
  exit 1
fi

flags="-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -g -O1"
# Warnings are errors here too, in a build folder made before as well.
if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DSORVANE_FUZZ=ON -DSORVANE_BUILD_TESTS=OFF -DSORVANE_WERROR=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
else
  cmake "$build" -DSORVANE_WERROR=ON >/dev/null
fi
# The build folder sits in the work tree: keep it out of version control.
[[ -f "$build/.gitignore" ]] || echo '*' >"$build/.gitignore"
built=()
for target in "${targets[@]}"; do
  if [[ "$target" == at_exit ]]; then built+=(sorvane-test-reading-at-exit sorvane-test-store-at-exit)
  else built+=("fuzz_$target"); fi
done
cmake --build "$build" -j"${SORVANE_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}" --target "${built[@]}"

# Seeds: whole files for the archive, Word and picture readers; the XML parts
# inside the office and book fixtures for the XML handlers.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{zip,office_xml,word97,rtf,image,picture_kind,picture_checks,frame_reader}
cp "$fixtures"/*.{docx,xlsx,pptx,epub,zip} "$seeds/zip/"
cp "$fixtures"/*.doc "$seeds/word97/"
for target in image picture_kind picture_checks; do cp "$fixtures"/*.{png,jpg,tiff,heic} "$seeds/$target/"; done
python3 - "$fixtures" "$seeds/office_xml" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
n = 0
for name in sorted(os.listdir(src)):
    if not name.endswith((".docx", ".xlsx", ".pptx", ".epub")):
        continue
    try:
        with zipfile.ZipFile(os.path.join(src, name)) as archive:
            for entry in archive.namelist():
                if entry.endswith((".xml", ".opf", ".xhtml", ".XHTML")):
                    data = archive.read(entry)
                    if len(data) < 64 * 1024:
                        open(os.path.join(out, "%03d.xml" % n), "wb").write(data)
                        n += 1
    except (zipfile.BadZipFile, OSError, KeyError, ValueError):
        pass
PY

# RTF as word processors write it: tables, fields, pictures, Unicode.
cat >"$seeds/rtf/0.rtf" <<'RTF'
{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fnil Calibri;}}{\colortbl ;\red255\green0\blue0;}
{\*\generator Riched20;}\viewkind4\uc1\pard Dear Anna,\par Caf\'e9 \u8364?20 \endash\line
{\field{\*\fldinst HYPERLINK "https://x"}{\fldrslt here}}\par
\trowd\cellx1000\cellx2000 a\cell b\cell\row {\pict\pngblip 89504e47}{\*\bkmkstart x}\bin3 abc\u-10179?\u-8704?}
RTF

# The decoder's answers: four bytes of bound, budget and piece size, then frames.
python3 - "$seeds/frame_reader" <<'PY'
import os, struct, sys
def frame(tag, a, b=0, c=0, body=b""):
    return tag + struct.pack("=III", a, b, c) + body
answers = [
    frame(b"PAGS", 2) + frame(b"IMAG", 4, 3, 0, b"\x7f" * 48) + frame(b"SKIP", 1),
    frame(b"IMAG", 2, 2, 0, b"\xff" * 16) + frame(b"FAIL", 5, body=b"gone!"),
    frame(b"PAGS", 3) + frame(b"IMAG", 9, 9, 0, b"\0" * 324) + frame(b"IMAG", 9, 9, 1, b"\0" * 324),
]
for n, answer in enumerate(answers):
    open(os.path.join(sys.argv[1], "%d.bin" % n), "wb").write(bytes([15, 15, 4, 7]) + answer)
PY

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:fast_unwind_on_malloc=0:allocator_may_return_null=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp:print_suppressions=0}"
export OMP_THREAD_LIMIT=1
failed=0
for target in "${targets[@]}"; do
  [[ "$target" == at_exit ]] && continue
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
       -max_len=262144 -print_final_stats=1 -artifact_prefix="$artifacts" \
       "$corpus" "$seeds/$target" >"$build/fuzz_$target.log" 2>&1; then
    echo "!! fuzz_$target found a problem: see $build/fuzz_$target.log and $artifacts"
    tail -40 "$build/fuzz_$target.log"
    failed=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz_$target.log" || true
  fi
done

# A quit while each kind of reading runs, the exit held open a second; and
# returning from main() while the categories load. Each must end with status
# 0 and say nothing: AddressSanitizer speaks of a thread that ran into what
# the exit destroyed.
if [[ " ${targets[*]} " == *" at_exit "* ]]; then
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  # What these programs hold till the end is never freed on purpose.
  export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
  # quiet NAME WHAT PROGRAM [ARGUMENT...]: the program must end with status 0
  # and print nothing; its output is kept in build-fuzz/at_exit_NAME.log.
  quiet() {
    local name="$1" what="$2" status=0
    shift 2
    echo "== $what"
    HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
      "$@" >"$build/at_exit_$name.log" 2>&1 || status=$?
    if ((status != 0)) || [[ -s "$build/at_exit_$name.log" ]]; then
      echo "!! $what ended with status $status: see $build/at_exit_$name.log"
      tail -40 "$build/at_exit_$name.log"
      failed=1
    fi
  }
  # Name, what the file is read for, the file (the RTF one is written by the program).
  runs=("pdf classification $fixtures/report.pdf" "word_preview preview $fixtures/report.docx"
        "epub_preview preview $fixtures/book.epub" "picture classification $fixtures/invoice.png"
        "rtf_preview rtf-preview $scratch/long.rtf" "pdf_outlasting_the_limit outlasting $fixtures/report.pdf")
  for run in "${runs[@]}"; do
    read -r kind how file <<<"$run"
    quiet "$kind" "quit while reading: $kind" "$build/bin/sorvane-test-reading-at-exit" "$how" "$file" 1000
  done
  quiet store "return from main() while the categories load" "$build/bin/sorvane-test-store-at-exit"
fi
exit "$failed"
