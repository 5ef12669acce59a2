#include "vectors.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace vectors {
namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string path(const std::string& relative) { return std::string(CRYVANE_VECTORS) + "/" + relative; }

std::vector<Record> load(const std::string& relative) {
    std::ifstream in(path(relative));
    if (!in) throw std::runtime_error("cannot read vector file " + path(relative));
    std::vector<Record> records;
    std::string section;
    Record current;
    auto flush = [&] {
        if (!current.fields.empty()) records.push_back(current);
        current = Record{section, {}};
    };
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) { flush(); continue; }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            section = line.substr(1, line.find(']') - 1);
            current.section = section;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        current.fields[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    flush();
    return records;
}

// Wycheproof's files are regular enough to be read as a flat run of
// "name": value pairs in document order: a group's sizes come before its
// tests, and "result" is the last field of every test.
std::vector<MacCase> load_wycheproof_mac(const std::string& relative) {
    std::ifstream in(path(relative));
    if (!in) throw std::runtime_error("cannot read vector file " + path(relative));
    in.seekg(0, std::ios::end);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    std::vector<MacCase> cases;
    MacCase current;
    std::size_t at = 0;
    const auto read_string = [&](std::size_t& i) {
        std::string s;
        for (++i; i < text.size() && text[i] != '"'; ++i) s += text[i] == '\\' ? text[++i] : text[i];
        ++i;
        return s;
    };
    while ((at = text.find('"', at)) != std::string::npos) {
        const std::string name = read_string(at);
        std::size_t v = at;
        while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
        if (v >= text.size() || text[v] != ':') continue;  // a string value, not a name
        ++v;
        while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
        if (v < text.size() && text[v] == '"') {
            const std::string value = read_string(v);
            if (name == "key") current.key = value;
            else if (name == "msg") current.msg = value;
            else if (name == "tag") current.tag = value;
            else if (name == "result") {
                current.result = value;
                cases.push_back(current);
            }
            at = v;
        } else if (v < text.size() && (std::isdigit(static_cast<unsigned char>(text[v])) || text[v] == '-')) {
            const int number = std::stoi(text.substr(v, 12));
            if (name == "keySize") current.key_bits = number;
            else if (name == "tagSize") current.tag_bits = number;
            else if (name == "tcId") current.tc_id = number;
            at = v;
        } else {
            at = v;
        }
    }
    return cases;
}

std::vector<unsigned char> hex(const std::string& input) {
    // Some files write big integers with an odd number of digits: the
    // missing digit is a leading zero.
    const std::string text = input.size() % 2 ? "0" + input : input;
    std::vector<unsigned char> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

}  // namespace vectors
