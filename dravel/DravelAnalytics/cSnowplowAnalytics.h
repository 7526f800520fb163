#pragma once
// The analytics object behind iAnalytics: self-describing events with user, session, host, product and computer
// contexts, handed to the tracker kit, whose emitter stores them and sends them from its own thread. Owned by
// the GUI window; used on its message thread only (the kit guards what its thread shares).

#include "dravel/DravelAnalytics/iAnalytics.h"
#include "platform/kits/tracker/Emitter.h"
#include "platform/kits/tracker/SelfDescribingJson.h"
#include "platform/kits/tracker/Subject.h"
#include "platform/kits/tracker/Tracker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kAnalyticsVendor = "com.qimaudio";
inline constexpr const char* kAnalyticsPluginVendor = "com.qimaudio.plugin";
// The endpoint settings row naming the collector.
inline constexpr const char* kAnalyticsCollectorSetting = "analyticsCollector";

// What createAnalytics takes from the installation and the system, and tests replace.
struct cAnalyticsWiring
{
    using tClock = std::function<std::chrono::steady_clock::time_point()>;

    // The collector's URL without "https://"; empty: nothing is sent.
    std::string fCollector;
    // Empty: the steady clock.
    tClock fNow;
    // Empty: the kit's HTTP client.
    Emitter::Transport fTransport;
};

class cSnowplowAnalytics final : public iAnalytics
{
public:
    cSnowplowAnalytics(std::string eventStorePath, iAnalytics::Context context, cAnalyticsWiring wiring = {});
    ~cSnowplowAnalytics() override;
    cSnowplowAnalytics(const cSnowplowAnalytics&) = delete;
    cSnowplowAnalytics& operator=(const cSnowplowAnalytics&) = delete;

    void trackParameterChanged(const std::string& name, double value) override;
    void trackParameterChanged(const std::string& name, bool value) override;
    void trackParameterChanged(const std::string& name, const std::string& value) override;
    void guiSessionStart() override;
    void guiSessionEnd() override;

    const std::string& eventStorePath() const { return fEventStorePath; }
    const iAnalytics::Context& context() const { return fContext; }

private:
    std::chrono::steady_clock::time_point now() const { return fNow ? fNow() : std::chrono::steady_clock::now(); }
    void track(const char* name, nlohmann::json data, bool sessionStart = false);

    cAnalyticsWiring::tClock fNow;

    std::chrono::steady_clock::time_point fStartTime;
    std::chrono::steady_clock::time_point fGuiStartTime{};
    iAnalytics::Context fContext;
    std::string fEventStorePath;
    Subject fSubject;
    Emitter fEmitter;
    std::unique_ptr<Tracker> fTracker;
    SelfDescribingJson fPluginSessionContext;
    SelfDescribingJson fUserContext;
    std::optional<SelfDescribingJson> fGuiSessionContext;
    std::optional<SelfDescribingJson> fComputerContext;
    std::optional<SelfDescribingJson> fHostContext;
    std::optional<SelfDescribingJson> fProductContext;
};

// 32 lower-case hexadecimal digits, each from a fresh value of the system's random device.
std::string newAnalyticsSessionId();
// "iglu:<vendor>/<name>/jsonschema/<version>"
std::string analyticsSchema(const char* vendor, const char* name, const char* version);
