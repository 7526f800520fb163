#pragma once
// Usage analytics as the GUI window sees them: one plugin session per object, from its creation to its
// destruction, the GUI sessions within it and changes of named parameters. Made by createAnalytics, or by the
// factory a test registered; all operations belong to the window's message thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class iAnalytics
{
public:
    // Who and what the events describe, copied into the analytics object.
    struct Context
    {
        int64_t userId = 0;
        int32_t screenWidth = 0; // 0 or less: not known
        int32_t screenHeight = 0;
        std::string spliceId;
        std::string computerId;
        std::string timezone;
        std::string host;
        std::string hostVersion;
        std::string productName;
        std::string productVersion;

        // One DEBUG line per field while verbose tracing is on.
        void trace() const;
    };

    virtual ~iAnalytics() = default;
    virtual void trackParameterChanged(const std::string& name, double value) = 0;
    virtual void trackParameterChanged(const std::string& name, bool value) = 0;
    virtual void trackParameterChanged(const std::string& name, const std::string& value) = 0;
    virtual void guiSessionStart() = 0;
    virtual void guiSessionEnd() = 0;
};

// Events are kept in the database at eventStorePath (an empty path keeps them in memory only) and sent to the
// collector that the "analyticsCollector" row of the "app" domain's endpoint settings names; only an https URL
// counts, and without one nothing is sent.
std::unique_ptr<iAnalytics> createAnalytics(std::string eventStorePath, iAnalytics::Context context);

using tAnalyticsFactory = std::function<std::unique_ptr<iAnalytics>(std::string, iAnalytics::Context)>;

// Tests make analytics objects of their own; an empty factory puts createAnalytics back.
void setAnalyticsFactory(tAnalyticsFactory factory);
// What the registered factory makes, else createAnalytics.
std::unique_ptr<iAnalytics> createRegisteredAnalytics(std::string eventStorePath, iAnalytics::Context context);
