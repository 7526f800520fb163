// The program from the outside: started on the demo content with a private home, its window appears, a
// screenshot (ImageMagick's import) shows the first screen's known pixels, a window manager's close ends
// it with status 0, and it leaves its device state and its log behind.

#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Xlib's header defines macros (None, Bool, Status ...) that clash with the test framework; two calls suffice.
struct _XDisplay;
extern "C" _XDisplay* XOpenDisplay(const char* name);
extern "C" int XCloseDisplay(_XDisplay* display);

namespace {

namespace fs = std::filesystem;
using tClock = std::chrono::steady_clock;

constexpr uint32_t kBackground = 0x203040;

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The standard output of a shell command, or none when it failed.
std::optional<std::string> outputOf(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class cProgram
{
public:
    cProgram(const std::string& path, const std::map<std::string, std::string>& overrides)
    {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const size_t at = entry.find('=');
            if (at != std::string::npos)
                env[entry.substr(0, at)] = entry.substr(at + 1);
        }
        for (const auto& [name, value] : overrides)
            env[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : env)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&fPid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            fPid = -1;
    }
    ~cProgram()
    {
        if (fPid > 0 && !fStatus) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    bool started() const { return fPid > 0; }
    // The exit status once it has ended within the time, else none.
    std::optional<int> waitForExit(std::chrono::seconds limit)
    {
        const auto deadline = tClock::now() + limit;
        while (!fStatus && tClock::now() < deadline) {
            int status = 0;
            if (::waitpid(fPid, &status, WNOHANG) == fPid)
                fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return fStatus;
    }

private:
    pid_t fPid = -1;
    std::optional<int> fStatus;
};

uint32_t rgb(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB() & 0xFFFFFFu;
}

// Every channel within tolerance.
bool near(uint32_t a, uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

// The top left of the drawn area: the first pixel of the background colour, row by row (the window's own title
// bar above it has other colours).
std::optional<juce::Point<int>> findOrigin(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (rgb(image, x, y) == kBackground)
                return juce::Point<int>(x, y);
    return std::nullopt;
}

class cFirstScreen
{
public:
    cFirstScreen(const juce::Image& image, juce::Point<int> origin) : fImage(image), fOrigin(origin) {}
    uint32_t at(int x, int y) const { return rgb(fImage, fOrigin.x + x, fOrigin.y + y); }
    bool anyInBox(int x, int y, int w, int h, uint32_t colour, int tolerance) const
    {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i)
                if (near(at(i, j), colour, tolerance))
                    return true;
        return false;
    }

private:
    const juce::Image& fImage;
    juce::Point<int> fOrigin;
};

TEST(FirstScreen, StartsShowsTheFirstScreenAndClosesCleanly)
{
    // Held for the whole test, so that the virtual display keeps the atoms that "prepare" makes: it resets when
    // its last client leaves.
    const std::unique_ptr<_XDisplay, int (*)(_XDisplay*)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_TRUE(display) << "runs on a (virtual) display";
    juce::ScopedJuceInitialiser_GUI juce;
    DravelTest::cTempDir home;
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::map<std::string, std::string> env = {
        {"HOME", home.str()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_STATE_HOME", (home / "state").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
    };
    // The window paints by software here: the OpenGL presentation has tests of its own, and the Mesa driver's
    // blocks, freed only with the unloaded driver, would fail the leak check of the sanitizer build.
    const fs::path settings = home / "data" / "QIM Tandrel" / "Settings";
    fs::create_directories(settings);
    std::ofstream(settings / "no_opengl.txt") << "tests";
    const std::string closer = DRAVEL_WINDOW_CLOSER;
    ASSERT_EQ(std::system((quoted(closer) + " prepare").c_str()), 0);
    cProgram program(DRAVEL_APP_PATH, env);
    ASSERT_TRUE(program.started());

    const auto window = outputOf(quoted(closer) + " wait 'QIM Tandrel' 30");
    ASSERT_TRUE(window) << "no window within 30 s";

    // The first paint follows the mapping closely; screenshots are taken until it shows.
    const fs::path shot = home / "first-screen.png";
    juce::Image image;
    std::optional<juce::Point<int>> origin;
    for (const auto deadline = tClock::now() + std::chrono::seconds(20); !origin && tClock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string capture = "import -window " + *window + " " + quoted(shot.string());
        ASSERT_EQ(std::system(capture.c_str()), 0) << capture;
        image = juce::ImageFileFormat::loadFrom(juce::File(shot.string()));
        ASSERT_TRUE(image.isValid());
        origin = findOrigin(image);
    }
    ASSERT_TRUE(origin) << "the first screen was never painted";
    ASSERT_GE(image.getWidth() - origin->x, 640);
    ASSERT_GE(image.getHeight() - origin->y, 480);
    const cFirstScreen screen(image, *origin);

    // Filled rectangles, the outline and the picture are copied exactly; the anti-aliased shapes and the text
    // blend their colour over the background with a coverage just short of full, so they may differ by a little.
    const struct
    {
        const char* what;
        int x, y;
        uint32_t colour;
        int tolerance;
    } pixels[] = {
        {"background, bottom right", 639, 479, kBackground, 0},
        {"background inside the outline", 520, 90, kBackground, 0},
        {"first rectangle's centre", 120, 90, 0xE04030, 0},
        {"second rectangle's centre", 320, 90, 0x30C050, 0},
        {"outline", 441, 90, 0xF0F0F0, 0},
        {"rounded rectangle's centre", 140, 240, 0x3070E0, 3},
        {"circle's centre", 420, 240, 0xF0C020, 3},
    };
    for (const auto& p : pixels)
        EXPECT_TRUE(near(screen.at(p.x, p.y), p.colour, p.tolerance))
            << p.what << std::hex << " is 0x" << screen.at(p.x, p.y) << ", not 0x" << p.colour;
    // The 8 x 8 picture, centred in its 64 x 64 box at (288, 200): four quarters of one colour each.
    const uint32_t quarters[2][2] = {{0xFF00FF, 0x00FFFF}, {0xFFFF00, 0x102030}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(screen.at(316 + x, 228 + y), quarters[y / 4][x / 4]) << "picture pixel " << x << "," << y;
    EXPECT_TRUE(screen.anyInBox(40, 400, 560, 40, 0xFFFFFF, 3)) << "no text colour in the text box";

    ASSERT_EQ(std::system((quoted(closer) + " close " + *window).c_str()), 0);
    EXPECT_EQ(program.waitForExit(std::chrono::seconds(30)), 0);

    juce::PropertiesFile::Options options;
    juce::PropertiesFile state(
        juce::File((home / "config" / "QIM Tandrel" / "Settings" / "QIM Tandrel.devicestate").string()), options);
    EXPECT_TRUE(state.containsKey("windowX"));
    EXPECT_TRUE(state.containsKey("windowY"));
    juce::MemoryBlock blob;
    ASSERT_TRUE(blob.fromBase64Encoding(state.getValue("filterState")));
    const std::string bytes(static_cast<const char*>(blob.getData()), blob.getSize());
    EXPECT_EQ(bytes.substr(0, 4), "DRAV");
    EXPECT_NE(bytes.find(std::string("Volume\0", 7)), std::string::npos) << "the state value is missing";

    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(home / "state"))
        if (entry.is_regular_file() && entry.path().filename().string().ends_with(" Log.txt"))
            logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    std::stringstream log;
    log << std::ifstream(logs.front()).rdbuf();
    const std::string text = log.str();
    EXPECT_NE(text.find("Dravel Boot"), std::string::npos) << text.substr(0, 2000);
}

} // namespace
