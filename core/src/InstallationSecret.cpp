#include "core/src/InstallationSecret"

#include "core/src/Debug"
#include "platform/PrivateFile.h"
#include "platform/System.h"

#include <string>

namespace core {

namespace {

Secret loadSecret()
{
    Secret secret;
    std::string folder;
    std::string why = "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path";
    if (platform::userDataFolder(folder)) {
        const std::string path = folder + "/delvhold/secret";
        if (platform::readOrMakePrivateRandomFile(path, sizeof(secret.bytes), secret.bytes, why)) {
            secret.usable = true;
            return secret;
        }
    }
    secret.usable = platform::randomBytes(secret.bytes, sizeof(secret.bytes));
    if (!secret.usable)
        why += "; no random bytes from the system either";
    debugPrint("WARNING! No secret of this installation (%s): compiled shader caches and checked shaders' verdicts "
               "made in this start hold for this start only\n",
               why.c_str());
    return secret;
}

} // namespace

const Secret& installationSecret()
{
    static const Secret secret = loadSecret();
    return secret;
}

} // namespace core
