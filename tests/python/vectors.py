"""Reads the published test vectors kept in tests/vectors.

The one reader of their text layouts (NIST CAVP .rsp/.fax/.txt, the pyca
copies, OpenSSL's evp files), with the record rule of pyca/cryptography's
load_nist_vectors, the same rule as tests/cpp/vectors.cpp:

- '#' comments and blank lines carry nothing; CRLF or LF line ends.
- "[NAME]" or "[NAME = VALUE]" opens a section: a record's 'section' is the
  text in the brackets, and the second form also sets the field NAME, for
  every record that follows until the next header.
- "NAME = VALUE" sets a field of the current record; an empty value does not
  replace one already set (a stray "d = " line in NIST's RSADP file).
- In a file that numbers its records, a "COUNT = n" line (in any case) starts
  the next record, and blank lines within a record are only layout. Fields a
  section gives before its first COUNT belong to every record of that section.
- In a file that numbers none (SHAVS, RFC 1321, OpenSSL's evp files), blank
  lines separate the records.

The Wycheproof JSON files are read with the json module.
"""
import binascii
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'vectors')


def path(relative):
    return os.path.join(ROOT, relative)


def _lines(relative):
    """('blank' | 'header' | 'field', name, value) for each line that says anything."""
    with open(path(relative)) as f:
        for raw in f:
            line = raw.strip()
            if not line:
                yield 'blank', None, None
            elif line.startswith('#'):
                continue
            elif line.startswith('['):
                yield 'header', line[1:line.index(']')], None
            elif '=' in line:
                name, value = line.split('=', 1)
                yield 'field', name.strip(), value.strip()


def _set(record, name, value):
    if value or name not in record:
        record[name] = value


def load(relative):
    """Every record of a file as a dict of its fields, with its section's
    header (None before any) under 'section'."""
    lines = list(_lines(relative))
    numbered = any(kind == 'field' and name.upper() == 'COUNT' for kind, name, _ in lines)
    records = []
    state = {'shared': {'section': None}, 'current': None,
             'has_records': False, 'has_shared': False}

    def finish():
        if state['current'] is not None:
            records.append(state['current'])
        state['current'] = None

    def close_section():
        finish()
        # A section with fields but no COUNT still yields them, so nothing is lost.
        if state['has_shared'] and not state['has_records']:
            records.append(dict(state['shared']))

    for kind, name, value in lines:
        if kind == 'blank':
            if not numbered:
                finish()
        elif kind == 'header':
            close_section()
            shared = {'section': name}
            if '=' in name:
                field, setting = name.split('=', 1)
                shared[field.strip()] = setting.strip()
            state.update(shared=shared, has_records=False, has_shared=False)
        elif numbered and name.upper() == 'COUNT':
            finish()
            state['current'] = dict(state['shared'])
            state['has_records'] = True
            _set(state['current'], name, value)
        elif numbered and not state['has_records']:
            _set(state['shared'], name, value)
            state['has_shared'] = True
        else:
            if state['current'] is None:
                state['current'] = dict(state['shared'])
            _set(state['current'], name, value)
    close_section()
    return records


def unhex(text):
    return binascii.unhexlify(text)


def hexlify(data):
    return binascii.hexlify(data)
