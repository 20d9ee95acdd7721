/*
 * Finds the user's config or state folder by trying sources in turn: the XDG variable, HOME, then
 * the password database. Each value passes the same absolute-path filter, and an empty string
 * means "try the next" until none is left.
 */
#include "linux/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace rux::platform::linux_ {

namespace {

// Trailing slashes go, but a lone "/" stays: "/home/a//" gives "/home/a".
std::string absoluteOrNothing(const char* value) {
    if (!value || value[0] != '/') return {};
    std::string path = value;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (int tries = 0; tries < 6; ++tries) {
        passwd entry{};
        passwd* found = nullptr;
        const int err = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // The buffer was too small for the entry: from 16384 bytes, the sixth and last try has
        // 524288.
        if (err == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Copied here because pw_dir points into `buffer`, which ends with this function.
        return err == 0 && found && found->pw_dir ? std::string(found->pw_dir) : std::string();
    }
    return {};
}

}  // namespace

XdgSources processXdgSources() {
    return {[](const char* name) -> const char* { return std::getenv(name); }, homeFromPasswordDatabase};
}

std::string xdgBaseFolder(XdgBase base, const XdgSources& sources) {
    const bool config = base == XdgBase::Config;
    if (auto own = absoluteOrNothing(sources.variable(config ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME")); !own.empty())
        return own;
    std::string home = absoluteOrNothing(sources.variable("HOME"));
    if (home.empty() && sources.passwordHome) home = absoluteOrNothing(sources.passwordHome().c_str());
    if (home.empty()) return {};
    // A home of "/" is dropped before joining, giving "/.config", not "//.config".
    return (home == "/" ? std::string() : home) + (config ? "/.config" : "/.local/state");
}

std::string xdgProgramFolder(XdgBase base, const XdgSources& sources) {
    const std::string folder = xdgBaseFolder(base, sources);
    return folder.empty() ? std::string() : (folder == "/" ? "/rux" : folder + "/rux");
}

}  // namespace rux::platform::linux_
