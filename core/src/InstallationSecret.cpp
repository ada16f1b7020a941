/*
 * Supplies the secret key of this installation, made or loaded on first use and shared by the
 * whole process. Fresh random bytes are drawn first; the key file in the user's data folder takes
 * precedence, and if that cannot be used the fresh bytes serve for this run only.
 */
#include "core/src/InstallationSecret"

#include "core/src/Debug"
#include "platform/PrivateFile.h"

#include <sodium.h>

#include <cstring>
#include <string>

namespace core {

namespace {

static_assert(kSecretBytes == crypto_auth_hmacsha256_KEYBYTES, "the secret is an HMAC-SHA-256 key");

Secret loadSecret()
{
    Secret secret;
    if (sodium_init() < 0) {
        debugPrint("WARNING! No secret of this installation (no random source): compiled shader caches and "
                   "checked shaders' verdicts are made at every start\n");
        return secret;
    }
    uint8_t fresh[kSecretBytes];
    randombytes_buf(fresh, sizeof(fresh));
    std::string folder;
    std::string why = "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path";
    if (platform::userDataFolder(folder)) {
        const std::string path = folder + "/delvhold/secret";
        if (platform::readOrMakePrivateFile(path, sizeof(secret.bytes), fresh, secret.bytes, why)) {
            // sodium_memzero is used because a plain memset of a local about to go out of use may
            // be optimised away.
            sodium_memzero(fresh, sizeof(fresh));
            secret.usable = true;
            return secret;
        }
    }
    memcpy(secret.bytes, fresh, sizeof(fresh));
    sodium_memzero(fresh, sizeof(fresh));
    secret.usable = true;
    debugPrint("WARNING! No secret of this installation (%s): compiled shader caches and checked shaders' verdicts "
               "made in this start hold for this start only\n",
               why.c_str());
    return secret;
}

} // namespace

const Secret& installationSecret()
{
    // A function-local static is initialised once even when threads race here, so all callers
    // share one key.
    static const Secret secret = loadSecret();
    return secret;
}

} // namespace core
