#!/usr/bin/env python3
"""Sorts a perf profile of one camera worker thread into where its CPU went.

Reads `perf script -F ip,sym,dso` output with call chains (DWARF unwinding, so
that chains pass through libc and libavutil) on stdin and prints a markdown
table: the codec's own code, the codec's calls into libc, libavutil and the
kernel, the worker's socket reading, and the module's own code by task, each
with its share of the samples; then the module's own code by function.
"""
import collections
import sys

CODEC_DSO = "libavcodec.so"
MODULE_DSO = "brannovale-camera.so"

# The module's own code, by the first function in the chain that names it.
TASKS = (
    ("PacketInput", "copying the access unit for the decoder"),
    ("TimingLog", "writing the timing log"),
    ("OfferedPictures::settle", "settling what OBS did with offered pictures"),
    ("Decoder::decode", "the decoder's wrapper (frame, image)"),
    ("image_from_frame", "the decoder's wrapper (frame, image)"),
    ("Image::~Image", "freeing pictures OBS is done with"),
    ("now_us", "reading the clock"),
)


def frames(lines):
    """Yields each sample's frames, innermost first, as (symbol, dso)."""
    chain = []
    for line in lines:
        if not line.strip():
            if chain:
                yield chain
            chain = []
            continue
        if not line[0].isspace():
            continue  # the sample's header line
        parts = line.strip().split(None, 1)
        text = parts[1] if len(parts) > 1 else "?"
        symbol, _, dso = text.rpartition(" (")
        chain.append((symbol or text, dso.rstrip(")")))
    if chain:
        yield chain


def where(chain):
    if any(CODEC_DSO in dso for _, dso in chain):
        return "libavcodec's own code" if CODEC_DSO in chain[0][1] else \
            "libavcodec's calls into libc, libavutil and the kernel"
    symbols = " ".join(symbol for symbol, _ in chain)
    if "read_some" in symbols or "wait_for_input" in symbols:
        return "reading the hub's socket (poll, recv)"
    for needle, task in TASKS:
        if needle in symbols:
            return task
    return "the rest of the worker's own code"


def main():
    places = collections.Counter()
    own = collections.Counter()
    total = 0
    for chain in frames(sys.stdin):
        total += 1
        place = where(chain)
        places[place] += 1
        if not place.startswith("libavcodec"):
            mine = [symbol for symbol, dso in chain if MODULE_DSO in dso]
            own[mine[0] if mine else chain[0][0]] += 1
    if total == 0:
        print("no samples", file=sys.stderr)
        return 1
    print(f"| where the worker's CPU went ({total} samples) | samples | share |")
    print("|---|---|---|")
    for place, count in places.most_common():
        print(f"| {place} | {count} | {100 * count / total:.2f} % |")
    print()
    print("| outside libavcodec, by the module's innermost function | samples |")
    print("|---|---|")
    for symbol, count in own.most_common(15):
        print(f"| `{symbol[:120]}` | {count} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
