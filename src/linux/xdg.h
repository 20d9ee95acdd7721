#pragma once
// The user's base folders by the XDG Base Directory rules: $XDG_CONFIG_HOME
// and $XDG_STATE_HOME when they hold an absolute path (an unset, empty or
// relative value is ignored), else ~/.config and ~/.local/state. The home
// folder is $HOME when that is absolute, else the one the password database
// gives the user. Empty when neither names one: then the user has no folder
// of their own here, and nothing is kept on disk.

#include <functional>
#include <string>

namespace rux::platform::linux_ {

enum class XdgBase { Config, State };

// Where the values come from; the process's environment and password
// database unless a test hands in others.
struct XdgSources {
    std::function<const char*(const char*)> variable;  // getenv
    std::function<std::string()> passwordHome;          // the user's home folder in the password database, "" when none
};
XdgSources processXdgSources();

// The base folder, without a trailing "/"; empty when there is none.
std::string xdgBaseFolder(XdgBase base, const XdgSources& sources = processXdgSources());

// The program's own folder below the base ("<base>/rux"); empty when there
// is no base.
std::string xdgProgramFolder(XdgBase base, const XdgSources& sources = processXdgSources());

}  // namespace rux::platform::linux_
