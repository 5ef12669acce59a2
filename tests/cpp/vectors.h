// A small reader for NIST CAVP-style vector files (.rsp, .fax, .txt):
// "[SECTION]" headers, "NAME = value" records separated by blank lines,
// '#' comments, CRLF or LF line ends.
#pragma once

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

}  // namespace vectors
