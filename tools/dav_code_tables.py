#!/usr/bin/env python3
"""Builds the kind-A static code tables of the DAV video format (media/dav/dav_code_tables.h).

Codes are bit strings in reading order; a code's first bit is stored as the least significant bit of its value.
Each table keeps the fixed rows of the format and fills the rest of the code space so that the code is a complete
prefix code: the free subtrees left beside the fixed codes are split, shallowest first, until there is one leaf per
remaining symbol, and the remaining symbols take the leaves in order of priority (shortest codes first).
"""
import sys


def fill(fixed, others, maxlen):
    """fixed: {symbol: bitstring}; others: symbols in priority order. Returns {symbol: bitstring}."""
    free = []

    def walk(prefix):
        inside = [c for c in fixed.values() if c.startswith(prefix)]
        if not inside:
            free.append(prefix)
            return
        if prefix in fixed.values():
            return
        walk(prefix + '0')
        walk(prefix + '1')
    walk('')
    leaves = sorted(free, key=lambda s: (len(s), s))
    while len(leaves) < len(others):
        shallow = min(leaves, key=len)
        leaves.remove(shallow)
        leaves += [shallow + '0', shallow + '1']
        leaves.sort(key=lambda s: (len(s), s))
    assert len(leaves) == len(others), (len(leaves), len(others))
    assert max(len(s) for s in leaves) <= maxlen
    out = dict(fixed)
    for sym, code in zip(others, leaves):
        out[sym] = code
    return out


def bits(value, length):
    return ''.join('1' if (value >> i) & 1 else '0' for i in range(length))


def value(code):
    return sum(1 << i for i, c in enumerate(code) if c == '1')


def check_complete(codes):
    total = sum(2.0 ** -len(c) for c in codes.values())
    assert abs(total - 1.0) < 1e-12, total
    cs = list(codes.values())
    for a in cs:
        for b in cs:
            assert a is b or not b.startswith(a)


def emit(name, codes, count):
    out = ['inline constexpr DavCode %s[%d] = {' % (name, count)]
    row = []
    for s in range(count):
        c = codes[s]
        row.append('{%d, %d}' % (value(c), len(c)))
        if len(row) == 6:
            out.append('    ' + ', '.join(row) + ',')
            row = []
    if row:
        out.append('    ' + ', '.join(row) + ',')
    out.append('};')
    return '\n'.join(out)


def events():
    ev = []
    for run, levels in [(0, 12), (1, 6), (2, 4)] + [(r, 3) for r in range(3, 7)] + [(r, 2) for r in range(7, 11)] + \
            [(r, 1) for r in range(11, 27)]:
        ev += [(0, run, l) for l in range(1, levels + 1)]
    for run, levels in [(0, 3), (1, 2)] + [(r, 1) for r in range(2, 41)]:
        ev += [(1, run, l) for l in range(1, levels + 1)]
    assert len(ev) == 102
    return ev


def main():
    parts = []
    # Motion difference: symbol s is a difference of s - 32; symbol 0 is the escape.
    fixed = {32: bits(1, 1), 31: bits(6, 3), 33: bits(2, 3), 0: bits(5120, 13)}
    others = sorted([s for s in range(65) if s not in fixed], key=lambda s: (abs(s - 32), s < 32))
    mv = fill(fixed, others, 13)
    check_complete(mv)
    parts.append(emit('kMotionCodes', mv, 65))

    ev = events()
    order = sorted(range(102), key=lambda i: (ev[i][1] + 2 * ev[i][2] + 3 * ev[i][0], i))
    intra = fill({0: bits(0, 3), 1: bits(4, 3), 102: bits(15, 4)}, [i for i in order if i not in (0, 1)], 14)
    check_complete(intra)
    parts.append(emit('kIntraAcCodes', intra, 103))
    inter = fill({0: bits(0, 3), 1: bits(4, 4), 102: bits(63, 6)}, [i for i in order if i not in (0, 1)], 14)
    check_complete(inter)
    parts.append(emit('kInterCodes', inter, 103))

    # DC difference: symbol = difference + 255; differences -58..+54 have codes of their own.
    fixed = {255: bits(1, 2), 512: bits(0, 7)}
    own = [d + 255 for d in range(-58, 55) if d != 0]
    others = sorted(own, key=lambda s: (abs(s - 255), s < 255))
    dcd = fill(fixed, others, 12)
    check_complete(dcd)
    table = {s: dcd[s] for s in range(512) if s in dcd}
    for s in range(512):
        table.setdefault(s, dcd[512])
    parts.append(emit('kDcDiffCodes', table, 512))

    # DC value: values 16..231 have codes of their own.
    fixed = {128: bits(5, 4), 256: bits(0, 10)}
    others = sorted([v for v in range(16, 232) if v != 128], key=lambda v: (abs(v - 128), v < 128))
    dcv = fill(fixed, others, 12)
    check_complete(dcv)
    table = {v: dcv[v] for v in range(256) if v in dcv}
    for v in range(256):
        table.setdefault(v, dcv[256])
    parts.append(emit('kDcValueCodes', table, 256))

    sys.stdout.write('\n\n'.join(parts) + '\n')


if __name__ == '__main__':
    main()
