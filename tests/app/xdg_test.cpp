// The user's configuration and state folders by the XDG Base Directory
// rules, with the environment and the password database handed in.

#include "linux/xdg.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using rux::platform::linux_::XdgBase;
using rux::platform::linux_::XdgSources;

// Takes the place of the process environment and the password database, so the cases neither
// depend on the machine nor change its variables.
struct Env {
    std::map<std::string, std::string> vars;
    std::string passwordHome;
    // Both lambdas hold a pointer to this Env, and the text handed out points into vars. The Env
    // must therefore outlive the XdgSources and stay unchanged meanwhile; the table in the test
    // keeps it alive.
    XdgSources sources() const {
        return {[this](const char* name) -> const char* {
                    const auto it = vars.find(name);
                    // As with getenv, an unset variable gives a null pointer and an empty one
                    // gives "". The cases marked empty need that difference.
                    return it == vars.end() ? nullptr : it->second.c_str();
                },
                [this] { return passwordHome; }};
    }
};

TEST(XdgFolders, AbsoluteVariablesFirstThenHomeThenThePasswordDatabase) {
    // The two folders are worked out separately: with XDG_CONFIG_HOME alone and no home, config is
    // /x/c/rux while state is empty. Relative paths are passed over at each stage, including the
    // password database, and a home of "/" must give "/.config/rux" with a single slash.
    const struct {
        const char* name;
        Env env;
        std::string config, state;
    } cases[] = {
        {"both set", {{{"XDG_CONFIG_HOME", "/x/c"}, {"XDG_STATE_HOME", "/x/s"}, {"HOME", "/home/u"}}, "/pw"},
         "/x/c/rux", "/x/s/rux"},
        {"trailing slashes go", {{{"XDG_CONFIG_HOME", "/x/c//"}, {"XDG_STATE_HOME", "/x/s/"}}, ""}, "/x/c/rux",
         "/x/s/rux"},
        {"unset: under HOME", {{{"HOME", "/home/u"}}, "/pw"}, "/home/u/.config/rux", "/home/u/.local/state/rux"},
        {"relative: ignored", {{{"XDG_CONFIG_HOME", "c"}, {"XDG_STATE_HOME", "./s"}, {"HOME", "/home/u"}}, ""},
         "/home/u/.config/rux", "/home/u/.local/state/rux"},
        {"empty: ignored", {{{"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}, {"HOME", "/home/u/"}}, ""},
         "/home/u/.config/rux", "/home/u/.local/state/rux"},
        {"no HOME: the password database", {{}, "/home/pw"}, "/home/pw/.config/rux", "/home/pw/.local/state/rux"},
        {"a relative HOME: the password database", {{{"HOME", "home/u"}}, "/home/pw"}, "/home/pw/.config/rux",
         "/home/pw/.local/state/rux"},
        {"an empty HOME: the password database", {{{"HOME", ""}}, "/home/pw"}, "/home/pw/.config/rux",
         "/home/pw/.local/state/rux"},
        {"home is the root", {{{"HOME", "/"}}, ""}, "/.config/rux", "/.local/state/rux"},
        {"no home at all: nothing", {{}, ""}, "", ""},
        {"a relative home in the database: nothing", {{}, "pw"}, "", ""},
        {"no home, but the variables", {{{"XDG_CONFIG_HOME", "/x/c"}}, ""}, "/x/c/rux", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rux::platform::linux_::xdgProgramFolder(XdgBase::Config, c.env.sources()), c.config);
        EXPECT_EQ(rux::platform::linux_::xdgProgramFolder(XdgBase::State, c.env.sources()), c.state);
    }
}

}  // namespace
