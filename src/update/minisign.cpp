// Minisign signature verification of a downloaded package (libsodium).
#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "update/update.hpp"
#include "update/update_internal.hpp"

namespace morvane::update {

namespace {

struct PublicKey {
  unsigned char id[8];
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

// Takes a bare base64 key or a whole key file, and throws unless the decoded bytes are 42 long:
// "Ed", 8 of key id, 32 of key.
PublicKey parse_public_key(const std::string& text) {
  std::string b64 = text;
  // A whole public-key file is accepted too: its last non-empty line is the key.
  if (b64.find('\n') != std::string::npos) {
    std::string last;
    // Later lines overwrite earlier ones, so the last line that is neither empty nor an untrusted
    // comment remains.
    for (auto& line : text::split_lines(b64))
      if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) last = line;
    b64 = last;
  }
  while (!b64.empty() && (b64.back() == '\r' || b64.back() == ' ')) b64.pop_back();
  std::string raw = text::base64_decode(b64);
  if (raw.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw.compare(0, 2, "Ed") != 0) {
    throw Error("the update public key is not a minisign public key");
  }
  PublicKey pk;
  std::memcpy(pk.id, raw.data() + 2, 8);
  std::memcpy(pk.key, raw.data() + 10, crypto_sign_PUBLICKEYBYTES);
  return pk;
}

}  // namespace

// Parsing is the whole check: the key is dropped and only the throw on a bad one matters.
void detail::check_public_key(const std::string& text) { parse_public_key(text); }

// Returns only when both signatures hold: the first over the package, the second over the first
// signature and the trusted comment. Failures throw, so a plain return is the sole sign of
// success.
void verify_minisign(const std::string& package, const std::string& signature,
                     const std::string& public_key) {
  // sodium_init answers 1 when already set up, so only a negative result is a failure.
  if (sodium_init() < 0) throw Error("the signature check could not be set up");
  PublicKey pk = parse_public_key(public_key);
  std::string sig_text = signature;
  // The signature may come as the minisign text itself or as base64 of that text.
  if (sig_text.rfind("untrusted comment:", 0) != 0) {
    try {
      sig_text = text::base64_decode(signature);
    } catch (const std::exception&) {
      throw Error("the update's signature is not a minisign signature");
    }
  }
  std::vector<std::string> lines = text::split_lines(sig_text);
  // Four lines are needed: untrusted comment, signature, trusted comment, second signature;
  // further lines are ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0) {
    throw Error("the update's signature is not a minisign signature");
  }
  std::string sig;
  std::string global;
  try {
    sig = text::base64_decode(lines[1]);
    global = text::base64_decode(lines[3]);
  } catch (const std::exception&) {
    throw Error("the update's signature is not a minisign signature");
  }
  // The first signature carries 2 algorithm letters, an 8-byte key id and 64 signature bytes, 74
  // in all; the second is the bare 64.
  if (sig.size() != 2 + 8 + crypto_sign_BYTES || global.size() != crypto_sign_BYTES) {
    throw Error("the update's signature is not a minisign signature");
  }
  // Comparing key ids first tells a wrong key apart from a changed package.
  if (std::memcmp(sig.data() + 2, pk.id, 8) != 0) {
    throw Error("the update was signed with another key");
  }
  std::string alg = sig.substr(0, 2);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  int ok = -1;
  if (alg == "ED") {  // the prehashed form: the signature covers BLAKE2b-512 of the package
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, pk.key);
  } else if (alg == "Ed") {  // the legacy form: the signature covers the package itself
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(package.data()),
                                     package.size(), pk.key);
  } else {
    throw Error("the update's signature uses an unknown algorithm");
  }
  if (ok != 0) throw Error("the update's signature does not match the package");
  // The trusted comment is signed together with the signature.
  std::string trusted = sig.substr(10) + lines[2].substr(std::string("trusted comment: ").size());
  // The signed text is the 64 signature bytes, without algorithm and id, followed by the comment
  // without its prefix; a changed comment fails here even when the package matches.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()),
                                  trusted.size(), pk.key) != 0) {
    throw Error("the update signature's trusted comment does not match");
  }
}

}  // namespace morvane::update
