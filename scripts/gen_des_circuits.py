#!/usr/bin/env python3
"""Writes core/des_sbox_circuits.h: the eight DES S-boxes as circuits of
three-input gates (any Boolean function of three inputs is one gate: one
VPTERNLOGQ on AVX-512), for the bitsliced kernels.

Each output bit is split by Shannon expansion on three "select" inputs into
eight functions of the other three inputs, each one gate (a "leaf"); the
selects then combine them by multiplexer gates. A leaf pair under the first
select is replaced by two gates where a function of the four inputs allows
it, and every gate is shared between the outputs of an S-box whenever two
compute the same function or its complement. For every S-box the choice of
select inputs and their order per output with the fewest gates is kept.

Usage: gen_des_circuits.py > core/des_sbox_circuits.h
"""
import itertools
import sys

# FIPS 46-3 S1..S8, rows of sixteen.
S = [
    [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
    [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
    [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
    [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
    [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
    [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
    [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
    [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
]

FULL = (1 << 64) - 1
# Truth tables over the 64 inputs v = b1 b2 b3 b4 b5 b6 (b1 the top bit).
VAR = [sum(1 << v for v in range(64) if v >> (5 - i) & 1) for i in range(6)]


def output_table(box, k):
    t = 0
    for v in range(64):
        row, col = (v >> 4 & 2) | (v & 1), v >> 1 & 15
        if S[box][16 * row + col] >> (3 - k) & 1:
            t |= 1 << v
    return t


def gate_imm(f, a, b, c):
    """The VPTERNLOGQ immediate of f as a function of a, b, c, or None."""
    imm, known = 0, 0
    for v in range(64):
        i = (a >> v & 1) << 2 | (b >> v & 1) << 1 | (c >> v & 1)
        bit = f >> v & 1
        if known >> i & 1:
            if (imm >> i & 1) != bit:
                return None
        else:
            known |= 1 << i
            imm |= bit << i
    return imm


class Circuit:
    def __init__(self):
        self.nodes = {}  # truth table -> name, for inputs and gates
        self.gates = []  # (name, imm, a, b, c)
        for i in range(6):
            self.nodes[VAR[i]] = 'x%d' % i

    def find(self, f):
        """A node computing f or its complement (a gate absorbs either)."""
        if f in self.nodes:
            return f
        if f ^ FULL in self.nodes:
            return f ^ FULL
        return None

    def gate(self, f, ins):
        got = self.find(f)
        if got is not None:
            return got
        imm = gate_imm(f, *ins)
        assert imm is not None
        self.nodes[f] = 't%d' % len(self.gates)
        self.gates.append((self.nodes[f], imm, ins[0], ins[1], ins[2]))
        return f

    def child(self, f):
        """The node feeding a gate for f: a constant needs no node (any input
        does, the gate ignores it), a variable or an existing gate is used as
        it is."""
        if f in (0, FULL):
            return VAR[0]
        got = self.find(f)
        return got

    def leaf(self, f, lv):
        if f in (0, FULL) or self.find(f) is not None:
            return f if f in (0, FULL) else self.find(f)
        return self.gate(f, [VAR[i] for i in lv])

    def build(self, f, lv, order):
        """f by Shannon expansion on the selects in `order` (last one first)."""
        if not order:
            return self.leaf(f, lv)
        s = order[-1]
        mask = VAR[s]
        # cofactors, each spread back over both halves
        shift = 1 << (5 - s)
        f0 = f & ~mask & FULL
        f0 |= f0 << shift
        f1 = f & mask
        f1 |= f1 >> shift
        if f0 == f1:
            return self.build(f0, lv, order[:-1])
        got = self.find(f)
        if got is not None:
            return got
        if len(order) == 1:
            # f of four inputs: try one leaf h and one gate T(h, s, x)
            for x in lv:
                for h in self.leaf_candidates(f, s, x, lv):
                    hn = self.leaf(h, lv)
                    ins = [self.child(hn), VAR[s], VAR[x]]
                    if gate_imm(f, *ins) is not None:
                        return self.gate(f, ins)
        a = self.build(f0, lv, order[:-1])
        b = self.build(f1, lv, order[:-1])
        return self.gate(f, [VAR[s], self.child(a), self.child(b)])

    def leaf_candidates(self, f, s, x, lv):
        """Functions h of the leaf inputs with f = T(h, s, x) for some gate T."""
        for imm in range(256):
            h, free, ok = 0, 0, True
            for v in range(64):
                sv, xv, fv = VAR[s] >> v & 1, VAR[x] >> v & 1, f >> v & 1
                g0 = imm >> (sv << 1 | xv) & 1
                g1 = imm >> (4 | sv << 1 | xv) & 1
                if g0 == g1:
                    if g0 != fv:
                        ok = False
                        break
                    free |= 1 << v
                elif (g1 if True else g0) == fv:
                    h |= 1 << v
            if not ok:
                continue
            # h must be a function of the leaf inputs only: check consistency
            # over the points where it matters, choosing free points to fit
            table = {}
            good = True
            for v in range(64):
                if free >> v & 1:
                    continue
                key = tuple(VAR[i] >> v & 1 for i in lv)
                bit = h >> v & 1
                if table.setdefault(key, bit) != bit:
                    good = False
                    break
            if not good:
                continue
            hh = 0
            for v in range(64):
                key = tuple(VAR[i] >> v & 1 for i in lv)
                if table.get(key, 0):
                    hh |= 1 << v
            yield hh


def best_circuit(box):
    outs = [output_table(box, k) for k in range(4)]
    best = None
    for sel in itertools.combinations(range(6), 3):
        lv = [i for i in range(6) if i not in sel]
        orders = list(itertools.permutations(sel))
        # outputs' orders chosen one after the other, each the cheapest given the ones before
        c = Circuit()
        picks = []
        for f in outs:
            cheapest = None
            for order in orders:
                trial = Circuit()
                trial.nodes, trial.gates = dict(c.nodes), list(c.gates)
                trial.build(f, lv, list(order))
                if cheapest is None or len(trial.gates) < len(cheapest[1].gates):
                    cheapest = (order, trial)
            picks.append(cheapest[0])
            c = cheapest[1]
        roots = [c.find(f) for f in outs]
        if best is None or len(c.gates) < len(best[0].gates):
            best = (c, outs, roots)
    return best


def emit():
    out = sys.stdout
    out.write('// Generated by scripts/gen_des_circuits.py; do not edit.\n')
    out.write('//\n// The DES S-boxes as circuits of three-input gates for the bitsliced\n')
    out.write('// kernels: G::template gate<Imm>(a, b, c) is the Boolean function of\n')
    out.write('// a, b, c whose truth table is Imm, as VPTERNLOGQ defines it (bit\n')
    out.write('// 4a + 2b + c of Imm). Inputs x0..x5 are the S-box\'s six input bits in\n')
    out.write('// the standard\'s order; the four outputs, first bit first, are XORed\n')
    out.write('// into o0..o3 together with c0..c3.\n')
    out.write('#pragma once\n\nnamespace des {\n')
    total = 0
    for box in range(8):
        c, outs, roots = best_circuit(box)
        total += len(c.gates)
        out.write('\n// S%d: %d gates\n' % (box + 1, len(c.gates)))
        out.write('template <class G, class W>\n')
        out.write('[[gnu::always_inline]] inline void s%d(W x0, W x1, W x2, W x3, W x4, W x5, '
                  'W& o0, W& o1, W& o2, W& o3, W c0, W c1, W c2, W c3) {\n' % (box + 1))
        name = {}
        for t, n in c.nodes.items():
            name[t] = n
        # VPTERNLOGQ overwrites its first operand: a gate takes first an input
        # it is the last to read, where it has one, so that no copy is needed.
        last = {}
        for k, (g, imm, a, b, cc) in enumerate(c.gates):
            for t in (a, b, cc):
                last[t] = k
        for f in outs:
            last[c.find(f)] = len(c.gates)
        for k, (g, imm, a, b, cc) in enumerate(c.gates):
            f = next(t for t, n in c.nodes.items() if n == g)
            order = sorted(itertools.permutations((a, b, cc)), key=lambda p: last[p[0]] != k)[0]
            imm = gate_imm(f, *order)
            out.write('    const W %s = G::template gate<0x%02X>(%s, %s, %s);\n' %
                      (g, imm, name[order[0]], name[order[1]], name[order[2]]))
        for k, (f, r) in enumerate(zip(outs, roots)):
            if r == f:
                out.write('    o%d = G::xor3(o%d, %s, c%d);\n' % (k, k, name[r], k))
            else:
                out.write('    o%d = G::xnor3(o%d, %s, c%d);\n' % (k, k, name[r], k))
        out.write('}\n')
    out.write('\n}  // namespace des\n')
    sys.stderr.write('%d gates in all, %.1f per S-box\n' % (total, total / 8.0))


if __name__ == '__main__':
    emit()
