"""Reads the published test vectors kept in tests/vectors.

One loader for the NIST CAVP layout ("[SECTION]" headers, "NAME = value"
records separated by blank lines, '#' comments, CRLF or LF), used by every
test that checks against a published value.
"""
import binascii
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'vectors')


def path(relative):
    return os.path.join(ROOT, relative)


def load(relative):
    """Every record of a file as a dict; the last header is under 'section'."""
    records, section, current = [], None, {}
    with open(path(relative)) as f:
        for raw in f:
            line = raw.strip()
            if not line:
                if current:
                    records.append(current)
                current = {}
                continue
            if line.startswith('#'):
                continue
            if line.startswith('['):
                if current:
                    records.append(current)
                current = {}
                section = line[1:line.index(']')]
                continue
            if '=' not in line:
                continue
            name, value = line.split('=', 1)
            current[name.strip()] = value.strip()
            current.setdefault('section', section)
    if current:
        records.append(current)
    return records


def unhex(text):
    return binascii.unhexlify(text)


def hexlify(data):
    return binascii.hexlify(data)
