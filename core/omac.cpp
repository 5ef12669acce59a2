// OMAC1 (CMAC, NIST SP 800-38B) over libtomcrypt's DES, triple DES and AES.
#include "core.h"

#include "cipher_table.h"

namespace {

// Room the caller guarantees for the tag: one AES block.
constexpr unsigned long kTagRoom = 16;

// The subkeys and the key schedule stay in omac_state after omac_done.
class OmacState {
public:
    explicit OmacState(std::size_t schedule) : schedule_(schedule) {}
    OmacState(const OmacState&) = delete;
    OmacState& operator=(const OmacState&) = delete;
    ~OmacState() { wipe_keyed_state(&state_, schedule_); }
    omac_state* get() { return &state_; }

private:
    omac_state state_;
    std::size_t schedule_;
};

}  // namespace

int cryvane_omac(cipher_alg alg_type, const unsigned char* data, uint32_t data_len,
                 const unsigned char* key, uint32_t key_len, unsigned char* out,
                 uint32_t* tag_len) {
    const CipherEntry* const entry = cipher_entry(alg_type);
    // SM4 is not a libtomcrypt cipher: no OMAC over it.
    if (entry == nullptr || entry->name == nullptr) return kStatusBadSelector;
    const CipherEntry& cipher = *entry;
    const int slot = find_cipher(cipher.name);
    if (slot < 0) return kStatusNotRegistered;
    // libtomcrypt ends the process on a null pointer; refuse before it can see one.
    if (data == nullptr || key == nullptr || out == nullptr || tag_len == nullptr)
        return CRYPT_INVALID_ARG;

    OmacState omac(cipher.schedule);
    int err = omac_init(omac.get(), slot, key, key_len);
    if (err != CRYPT_OK) return err;
    if ((err = omac_process(omac.get(), data, data_len)) != CRYPT_OK) return err;
    unsigned long written = kTagRoom;
    if ((err = omac_done(omac.get(), out, &written)) != CRYPT_OK) return err;
    *tag_len = static_cast<uint32_t>(written);
    return kStatusOk;
}
