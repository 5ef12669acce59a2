// The one reader of the published vectors in tests/vectors, with the record
// rule of pyca/cryptography's load_nist_vectors, for every text layout kept
// there (NIST CAVP .rsp/.fax/.txt, the pyca copies, OpenSSL's evp files):
//
//  - '#' comments and blank lines carry nothing; CRLF or LF line ends.
//  - "[NAME]" or "[NAME = VALUE]" opens a section: `section` is the text in
//    the brackets, and the second form also sets the field NAME, for every
//    record that follows until the next header.
//  - "NAME = VALUE" sets a field of the current record; an empty value does
//    not replace one already set (a stray "d = " line in NIST's RSADP file).
//  - In a file that numbers its records, a "COUNT = n" line (in any case)
//    starts the next record, and blank lines within a record are only
//    layout. Fields a section gives before its first COUNT belong to every
//    record of that section.
//  - In a file that numbers none (SHAVS, RFC 1321, OpenSSL's evp files),
//    blank lines separate the records.
//
// The Wycheproof JSON files have a reader of their own below.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace vectors {

struct Record {
    std::string section;                       // last "[...]" header, without brackets
    std::map<std::string, std::string> fields;  // names as written, values trimmed

    const std::string& at(const std::string& name) const { return fields.at(name); }
    bool has(const std::string& name) const { return fields.count(name) != 0; }
};

// Path of a file under tests/vectors.
std::string path(const std::string& relative);

// All records of a file; fails the calling test when it cannot be read.
std::vector<Record> load(const std::string& relative);

// The cases of a Wycheproof MAC test file (mac_test_schema_v1): each test's
// string fields ("key", "msg", "tag", "result", ...) with its group's
// "keySize" and "tagSize" in bits; fails the calling test when it cannot be read.
struct MacCase {
    int tc_id = 0, key_bits = 0, tag_bits = 0;
    std::string key, msg, tag, result;
};
std::vector<MacCase> load_wycheproof_mac(const std::string& relative);

std::vector<unsigned char> hex(const std::string& text);
std::string to_hex(const unsigned char* data, std::size_t size);
inline std::string to_hex(const std::vector<unsigned char>& v) { return to_hex(v.data(), v.size()); }

// A parameterised test's name from a file or path name: every character that
// is not a letter or digit becomes '_', as gtest requires.
inline std::string test_name(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

}  // namespace vectors
