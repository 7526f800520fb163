/*
 * Turns the values named by a list in the store into a map of texts and writes such a map back.
 * Writing goes in stages: product and version are checked first, then each listed value is set
 * from the map or from its default, then map entries nobody asked for are collected as a Lua table
 * text, and last a counter goes up. A refused map ends after the first stage with only the reason
 * text written. Numbers pass through the C locale in both directions, so a state saved under one
 * system language loads under another.
 */
#include "dravel/DravelInstance/PlugState.h"

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/CLocaleNumbers.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"

#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// Verbose tracing shows every value; otherwise only those the store's monitor has picked.
bool isTraced(const Model::pStore& store, int id)
{
    return gLogUtilsTraceVerbose || store->isMonitored(id);
}

bool infoOn()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

// Type 1 is text; a value of another type is read as a float.
std::string textOf(const Model::pStore& store, int id)
{
    std::string text;
    if (store->getType(id) == 1)
        store->getString(id, text);
    else
        text = formatStateFloat(store->getFloat(id));
    return text;
}

// The listed ids that name objects; a list is script data and may hold anything.
std::vector<int> listedIds(const Model::pStore& store, const std::string& listName)
{
    std::vector<int> ids = Model::readIdArray(store, Model::nameToIdThrowOnFail(store, listName.c_str()));
    // The test for a negative id comes first, so getName is asked about non-negative ids only.
    std::erase_if(ids, [&](int id) { return id < 0 || store->getName(id) == nullptr; });
    return ids;
}

// A name the store does not have reads as the empty text.
std::string storeText(const Model::pStore& store, const char* name)
{
    std::string text;
    const int id = store->nameToId(name);
    if (id != -1)
        store->getString(id, text);
    return text;
}

// Accepts the store's own product name or a name in the first row of the comma-separated
// "StateCompatibleProducts". If that holds "Alpha,Beta", a state of "Beta" is accepted and one of
// "beta" is not, as the comparison is exact. Further rows are not looked at.
bool isCompatibleProduct(const Model::pStore& store, const std::map<std::string, std::string>& state)
{
    // A map without a product name is compared as the empty name.
    const auto entry = state.find("StateProductName");
    const std::string product = entry == state.end() ? std::string() : entry->second;
    if (product == storeText(store, "StateProductName"))
        return true;
    const int compatibleId = store->nameToId("StateCompatibleProducts");
    if (compatibleId == -1)
        return false;
    std::string text;
    store->getString(compatibleId, text);
    cCsvTable table;
    parseCsvTable(table, text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    // front() below needs at least one row.
    if (table.rows().empty())
        return false;
    for (const auto& field : table.rows().front())
        if (product == field.data())
            return true;
    return false;
}

// Runs before any value is written, so that a version text that is no number throws with nothing applied.
bool isSupportedVersion(const Model::pStore& store, const pDravelGlobals& globals,
                        const std::map<std::string, std::string>& state, std::string& reason)
{
    // This settings file lifts the version limit altogether. The version text is then not parsed
    // either, so one that is no number does not throw here.
    if (globals && globals->resourceExists("user", "Settings/dont_deprecate_state.txt", false))
        return true;
    const int minimumId = store->nameToId("StateMinSupportedVersion");
    const auto entry = state.find("StateVersion");
    // A store without a minimum, or a state that carries no version, is accepted.
    if (minimumId == -1 || entry == state.end())
        return true;
    const float minimum = store->getFloat(minimumId);
    // A minimum of exactly -1 switches the check off.
    if (minimum == -1.0f)
        return true;
    // std::stof decides what counts as a number (and throws for text that is none); the value itself is read in
    // the C locale, like every other number text of the model.
    static_cast<void>(std::stof(entry->second));
    const float version = Model::CLocale::atof(entry->second.c_str());
    // The minimum itself is still accepted: with a minimum of 2.0, version 2.0 passes and 1.5 is
    // refused.
    if (!(minimum > version))
        return true;
    if (infoOn())
        QIM::trace(QIM::INFO, "State with version %.2f is not supported. Minimum supported state version is %.2f",
                   version, minimum);
    // The only place that fills reason. A state refused just for its product leaves it empty,
    // which clears an older text in "StateIncompatibleReason".
    reason = "The project's plug-in state version is no longer supported.\nPlug-in was loaded with default state "
             "parameters.";
    return false;
}

void alertDefault(const char* what, const std::string& name)
{
    QIM::alert((std::string("setPlugState: ") + what + name).c_str());
}

// The child value "Default" comes first, then the default in the metadata, then 0 or the empty
// text. If child and metadata disagree, the child's value is used and an alert points out the
// mismatch. An alert does not stop the value from being set.
void setToDefault(const Model::pStore& store, int id, const std::string& name)
{
    const int childId = Model::childNameToId(store, id, "Default", false, 0);
    Model::cMetaData meta;
    const bool hasMeta = Model::getMetaData(store, id, meta);
    if (store->getType(id) == 1) {
        std::string text;
        if (childId != -1) {
            store->getString(childId, text);
            if (hasMeta && meta.fDefaultText && *meta.fDefaultText != text)
                alertDefault("mismatching default: ", name);
        } else if (hasMeta && meta.fDefaultText) {
            text = *meta.fDefaultText;
        } else {
            // Without a text default the value is not set from one: it gets the empty text.
            alertDefault("no default: ", name);
        }
        store->setData(id, text.c_str(), -1);
        return;
    }
    float value = 0.0f;
    if (childId != -1) {
        value = store->getFloat(childId);
        // A NaN never equals, so a NaN on either side counts as a mismatch.
        if (hasMeta && !(meta.fDefault == value))
            alertDefault("mismatching default: ", name);
    } else if (hasMeta) {
        value = meta.fDefault;
    } else {
        alertDefault("no default: ", name);
    }
    store->setFloat(id, value);
}

} // namespace

// For example 1.0f gives "1" and 0.1f gives "0.100000001". Nine significant digits with sign and
// exponent stay far below the 64 bytes.
std::string formatStateFloat(float value)
{
    char text[64];
    Model::CLocale::format(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

std::string quoteLuaString(const std::string& text)
{
    std::string out;
    // Room for the text and its two quotes; each escaped character makes the string longer than
    // that.
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
        case '\\':
        // A line feed stays a real line feed behind the backslash, which Lua reads back as a line
        // feed within the string.
        case '\n':
            out += '\\';
            out += c;
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            // All three digits are written so that a digit following in the text is not drawn into
            // the escape: NUL and then 7 becomes \0007, which Lua reads as \000 and 7.
            out += "\\000";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// Reads the list before it touches the map, so a missing list throws with the map unchanged.
void getPlugState(const Model::pStore& store, std::map<std::string, std::string>& state, std::string listName)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "void getPlugState(Model::pStore &, std::map<std::string, std::string> &, std::string)");
    const std::vector<int> ids = listedIds(store, listName);
    for (size_t k = 0; k < ids.size(); ++k) {
        const int id = ids[k];
        const std::string key = store->getName(id);
        // Creates the entry or reuses the one already there; a key the map held before gets the
        // store's current text, and an id listed twice still makes one entry.
        std::string& text = state[key];
        text = textOf(store, id);
        if (isTraced(store, id))
            QIM::trace(QIM::DEBUG, "%3d: %s = %s", static_cast<int>(k), key.c_str(), text.c_str());
    }
}

void setPlugState(const Model::pStore& store, const pDravelGlobals& globals,
                  const std::map<std::string, std::string>& state, std::string listName)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "void setPlugState(Model::pStore &, const pDravelGlobals &, const std::map<std::string, "
                "std::string> &, std::string)");
    std::string reason;
    bool compatible = isCompatibleProduct(store, state);
    // Runs even after a product mismatch, so a version that is too old still supplies its reason
    // and a version text that is no number still throws.
    if (!isSupportedVersion(store, globals, state, reason))
        compatible = false;
    if (!compatible) {
        if (infoOn())
            QIM::trace(QIM::INFO, "%s", "Got incompatible state");
        const int reasonId = store->nameToId("StateIncompatibleReason");
        if (reasonId != -1)
            store->setData(reasonId, reason.c_str(), -1);
        return;
    }

    // A missing list throws here, before the first value is written.
    const std::vector<int> ids = listedIds(store, listName);
    std::set<std::string> listedNames;
    for (size_t k = 0; k < ids.size(); ++k) {
        const int id = ids[k];
        const std::string name = store->getName(id);
        // Kept for the second pass, which looks for map entries without a listed value.
        listedNames.insert(name);
        const auto entry = state.find(name);
        if (entry == state.end()) {
            if (infoOn())
                QIM::trace(QIM::INFO, "not in state: %s (will be set to default)", name.c_str());
            // A listed value the state lacks does not keep its present content. Loading an older
            // state thus gives the same result whatever was set before.
            setToDefault(store, id, name);
            continue;
        }
        if (isTraced(store, id))
            QIM::trace(QIM::DEBUG, "%3d: %s = %s", static_cast<int>(k), name.c_str(), entry->second.c_str());
        // The stored type decides how the text is read, matching textOf on the way out.
        if (store->getType(id) == 1)
            store->setData(id, entry->second.c_str(), -1);
        else
            store->setFloat(id, Model::CLocale::atof(entry->second.c_str()));
    }

    // Host-project data ends up in a text that scripts load as Lua: keys and values are quoted as Lua quotes them.
    std::string unrecognized = "{ ";
    // A leftover entry "old gain" with text "1" gives { ["old gain"] = "1",  }. Bracketed keys
    // allow names that are no Lua identifiers, Lua accepts the trailing comma, and with nothing
    // left over the text is still a valid empty table.
    for (const auto& [key, value] : state) {
        if (listedNames.contains(key))
            continue;
        if (infoOn())
            QIM::trace(QIM::INFO, "Parameter found in state data but not in the current state spec: %s", key.c_str());
        unrecognized += "[" + quoteLuaString(key) + "] = " + quoteLuaString(value) + ", ";
    }
    unrecognized += " }";
    store->setData(Model::nameToIdThrowOnFail(store, "UnrecognizedStateParams"), unrecognized.c_str(), -1);
    const int counterId = Model::nameToIdThrowOnFail(store, "SetStateCounter");
    // Raised after everything else, so whoever reacts to the counter finds the values and the
    // leftover text in place. A refused state does not raise it.
    store->setFloat(counterId, store->getFloat(counterId) + 1.0f);
}

bool applyStateCatchingVersion(PlugWrap::iPlug& plug, const PlugWrap::tStateMap& state)
{
    // These are the two types std::stof throws: invalid_argument for a text such as "abc",
    // out_of_range for one such as "1e99".
    try {
        plug.setState(state);
        return true;
    } catch (const std::invalid_argument& e) {
        QIM::trace(QIM::ERROR, "setState: the state's version is no number: %s", e.what());
    } catch (const std::out_of_range& e) {
        QIM::trace(QIM::ERROR, "setState: the state's version is no number: %s", e.what());
    }
    return false;
}
