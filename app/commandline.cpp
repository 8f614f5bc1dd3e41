/*
 * Reads the arguments once, from left to right, before the application object is made, and stops
 * at the first one that settles the matter. Each is a request answered here, an option matched by
 * name against two tables, or plain text passed over. Nothing in argv is changed, so Qt later sees
 * the same arguments.
 */
#include "commandline.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *Usage = "Usage: tessavo [OPTION]...\n"
                              "Save the JPEG pictures of a list of web pages into a folder.\n"
                              "\n"
                              "Opens one window: paste page addresses into the box on the left, one per\n"
                              "line, set the folder and press Go!. The pages are loaded by the system's\n"
                              "Chromium (chromium-headless-shell).\n"
                              "\n"
                              "      --help     display this help and exit\n"
                              "      --version  output version information and exit\n"
                              "\n"
                              "Qt's own options, such as -platform offscreen, are accepted too.\n"
                              "\n"
                              "More in 'man tessavo', and in full in README.md in Tessavo's source.\n";

// QGuiApplication's and QApplication's options, and the X11 platform's,
// spelled with one dash or two. Those that take a value take it as the
// next argument or after '='.
constexpr std::string_view QtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title", "visual",
};
constexpr std::string_view QtFlags[] = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger",
};

template <size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N])
{
    for (std::string_view known : names) {
        if (name == known)
            return true;
    }
    return false;
}

} // namespace

std::optional<int> answerCommandLine(int argc, const char *const *argv)
{
    // Starts after the program's own name. The first decisive argument wins: --bogus --help ends
    // with status 2, --help --bogus with 0.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("tessavo " TESSAVO_VERSION "\n", stdout);
            return 0;
        }
        // An empty argument, a lone "-" and a word without a dash are no options.
        if (argument.size() < 2 || argument.front() != '-')
            continue;
        // Both -style=fusion and --style=fusion become style=fusion, and the cut at position 5
        // leaves style. Without "=", find() gives npos and the whole name is kept.
        std::string_view name = argument.substr(argument.substr(0, 2) == "--" ? 2 : 1);
        const size_t equals = name.find('=');
        const bool valueGiven = equals != std::string_view::npos;
        name = name.substr(0, equals);
        if (isOneOf(name, QtOptionsWithValue)) {
            // So -title --help prints no help. If the option comes last, i passes argc and the
            // loop ends.
            if (!valueGiven)
                ++i;   // its value, whatever it looks like
            continue;
        }
        if (isOneOf(name, QtFlags))
            continue;
        std::fprintf(stderr, "tessavo: unrecognized option '%s'\nTry 'tessavo --help' for more information.\n",
                     argv[i]);
        return 2;
    }
    return std::nullopt;
}
