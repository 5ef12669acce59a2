// Symmetric cipher dispatch: DES, triple DES and AES through libtomcrypt's ECB
// and CBC modes, SM4 through the module's own driver.
#include "core.h"

#include <cstddef>
#include <cstring>

#include "cipher_table.h"
#include "sm4.h"
#include "wiped.h"

namespace {

constexpr std::size_t kSm4KeyBytes = 16;
constexpr int32_t kTwoKeyLength = 16, kThreeKeyLength = 24;

// One libtomcrypt ECB or CBC state for one call. Once started it is finished
// on every exit, and the chaining value and key schedule are wiped: libtomcrypt
// leaves them on our stack otherwise.
template <class State, int (*Done)(State*)>
class ModeState {
public:
    explicit ModeState(std::size_t schedule) : schedule_(schedule) {}
    ModeState(const ModeState&) = delete;
    ModeState& operator=(const ModeState&) = delete;
    ~ModeState() {
        if (open_) Done(&state_);
        wipe_keyed_state(&state_, schedule_);
    }
    State* get() { return &state_; }
    // Takes the start function's status.
    int started(int status) {
        open_ = status == CRYPT_OK;
        return status;
    }
    int done() {
        open_ = false;
        return Done(&state_);
    }

private:
    State state_;
    std::size_t schedule_;
    bool open_ = false;
};

// A two-key triple DES key (K1, K2) as the three-key K1, K2, K1.
void expand_two_key(const unsigned char* key, unsigned char (&k1k2k1)[kThreeKeyLength]) {
    std::memcpy(k1k2k1, key, kTwoKeyLength);
    std::memcpy(k1k2k1 + kTwoKeyLength, key, kThreeKeyLength - kTwoKeyLength);
}

int run_ecb(int slot, std::size_t schedule, const unsigned char* data, unsigned long length,
            const unsigned char* key, int key_len, bool encrypt, unsigned char* out) {
    ModeState<symmetric_ECB, ecb_done> ecb(schedule);
    int err = ecb.started(ecb_start(slot, key, key_len, 0, ecb.get()));
    if (err != CRYPT_OK) return err;
    err = encrypt ? ecb_encrypt(data, out, length, ecb.get()) : ecb_decrypt(data, out, length, ecb.get());
    if (err != CRYPT_OK) return err;
    return ecb.done();
}

int run_cbc(int slot, std::size_t schedule, const unsigned char* data, unsigned long length,
            const unsigned char* key, int key_len, const unsigned char* iv, bool encrypt,
            unsigned char* out) {
    ModeState<symmetric_CBC, cbc_done> cbc(schedule);
    int err = cbc.started(cbc_start(slot, iv, key, key_len, 0, cbc.get()));
    if (err != CRYPT_OK) return err;
    err = encrypt ? cbc_encrypt(data, out, length, cbc.get()) : cbc_decrypt(data, out, length, cbc.get());
    if (err != CRYPT_OK) return err;
    return cbc.done();
}

}  // namespace

std::size_t cipher_block_size(cipher_alg alg_type) {
    const CipherEntry* const cipher = cipher_entry(alg_type);
    return cipher != nullptr ? cipher->block : 0;
}

int cryvane_symmetric_cipher(cipher_alg alg_type, const unsigned char* data, int32_t data_len,
                             const unsigned char* key, int32_t key_len, const unsigned char* iv,
                             cipher_direction enc_dec, cipher_mode mode, unsigned char* out) {
    const CipherEntry* const entry = cipher_entry(alg_type);
    if (entry == nullptr || (mode != cipher_mode::ecb && mode != cipher_mode::cbc)) return kStatusBadSelector;
    const bool cbc = mode == cipher_mode::cbc;
    // libtomcrypt ends the process on a null pointer; refuse before it can see one.
    if (data == nullptr || key == nullptr || out == nullptr || data_len < 0 || key_len < 0 ||
        (cbc && iv == nullptr))
        return CRYPT_INVALID_ARG;
    const bool encrypt = enc_dec == cipher_direction::encrypt;

    if (alg_type == cipher_alg::sm4) {
        // The driver reads 16 key bytes whatever it is given.
        if (static_cast<std::size_t>(key_len) < kSm4KeyBytes) return CRYPT_INVALID_KEYSIZE;
        sm4_crypt(data, static_cast<uint32_t>(data_len), key, iv, !encrypt, cbc, out);
        return kStatusOk;
    }

    const CipherEntry& cipher = *entry;
    const int slot = find_cipher(cipher.name);
    if (slot < 0) return CRYPT_INVALID_CIPHER;

    const auto length = static_cast<unsigned long>(data_len);
    if (alg_type == cipher_alg::tdes && key_len == kTwoKeyLength) {
        Wiped<unsigned char[kThreeKeyLength]> k1k2k1;
        expand_two_key(key, k1k2k1.value);
        return !cbc ? run_ecb(slot, cipher.schedule, data, length, k1k2k1.value, kThreeKeyLength, encrypt, out)
                    : run_cbc(slot, cipher.schedule, data, length, k1k2k1.value, kThreeKeyLength, iv, encrypt, out);
    }
    return !cbc ? run_ecb(slot, cipher.schedule, data, length, key, key_len, encrypt, out)
                : run_cbc(slot, cipher.schedule, data, length, key, key_len, iv, encrypt, out);
}
