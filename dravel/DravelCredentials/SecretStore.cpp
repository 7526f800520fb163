/*
 * Stores, removes and reads byte blobs as desktop keyring items through libsecret's synchronous
 * calls, which block the calling thread. Writing and reading build the same three attributes,
 * application, key and scope, so a read finds what a write with equal arguments stored. The
 * content type is added only when storing and is checked after a search. A failed write ends in an
 * exception, a failed lookup in empty data. GLib objects sit in unique_ptr with small deleters, so
 * throws and early returns release them.
 */
#include "dravel/DravelCredentials/SecretStore.h"

#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

#include <cstring>
#include <memory>

#include <libsecret/secret.h>

namespace QIM {

namespace {

constexpr const char* kContentType = "application/octet-stream";

const SecretSchema& schema()
{
    // The entry with the null name ends the attribute list. "content-type" has to be declared here
    // because libsecret checks the attributes of a stored item against the schema.
    static const SecretSchema sSchema = {"com.qimaudio.Credentials",
                                         SECRET_SCHEMA_NONE,
                                         {
                                             {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"content-type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return sSchema;
}

const char* scope(ePreferencesUser user)
{
    // Both results are literals, so the attribute table can hold the pointer without a copy.
    return user == ePreferencesUser::kAllUsers ? "all-users" : "current-user";
}

struct cErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};
using tError = std::unique_ptr<GError, cErrorFree>;

// Serves two kinds of table: those built by attributes() have no destroy functions and leave their
// strings alone, while the one libsecret returns frees its own strings with the last reference.
struct cHashTableFree
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// The attributes of one item; the strings stay owned by the caller.
std::unique_ptr<GHashTable, cHashTableFree> attributes(const std::string& applicationId, const std::string& key,
                                                       ePreferencesUser user)
{
    // Keys are compared by text, not by address. Nothing is copied, so applicationId and key must
    // outlive the table.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("application"), const_cast<char*>(applicationId.c_str()));
    g_hash_table_insert(table, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    g_hash_table_insert(table, const_cast<char*>("scope"), const_cast<char*>(scope(user)));
    return std::unique_ptr<GHashTable, cHashTableFree>(table);
}

// A search hands over the list nodes and a reference to each item; both are released here.
struct cListFree
{
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

struct cValueFree
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The cause goes to the trace only; callers get one fixed text. The error stays owned by the
// caller, whose unique_ptr frees it as the exception unwinds.
[[noreturn]] void writeFailed(const char* step, const GError* error)
{
    trace(ERROR, "Secret Service: %s failed: %s", step, error ? error->message : "no reason given");
    QIM_THROW(xZVException("Cannot synchronize / flush preference data"));
}

} // namespace

void writeSecret(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                 const std::vector<unsigned char>& data)
{
    const auto table = attributes(applicationId, key, user);
    GError* raw = nullptr;
    // The attributes hold no content type at this point, so removal matches an item whatever type
    // it is marked with.
    if (data.empty()) {
        // Removing nothing is no error.
        secret_password_clearv_sync(&schema(), table.get(), nullptr, &raw);
        tError error(raw);
        if (error)
            writeFailed("removing an item", error.get());
        return;
    }
    // The length is passed explicitly, so zero bytes inside the data are kept.
    std::unique_ptr<SecretValue, cValueFree> value(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()), kContentType));
    if (!value)
        QIM_THROW(xZVException("Cannot create CF data object"));
    // Keyrings need not keep a secret's own content type, so the item carries it as an attribute as well.
    g_hash_table_insert(table.get(), const_cast<char*>("content-type"), const_cast<char*>(kContentType));
    const std::string label = applicationId + " " + key;
    const gboolean stored = secret_password_storev_binary_sync(&schema(), table.get(), SECRET_COLLECTION_DEFAULT,
                                                               label.c_str(), value.get(), nullptr, &raw);
    tError error(raw);
    if (!stored || error)
        writeFailed("storing an item", error.get());
}

void readSecret(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                std::vector<unsigned char>& data)
{
    const auto table = attributes(applicationId, key, user);
    GError* raw = nullptr;
    // Without SECRET_SEARCH_ALL at most one item comes back, and without
    // SECRET_SEARCH_LOAD_SECRETS it comes without its secret, which is fetched separately below.
    GList* found = secret_password_searchv_sync(&schema(), table.get(), SECRET_SEARCH_UNLOCK, nullptr, &raw);
    tError error(raw);
    const std::unique_ptr<GList, cListFree> items(found);
    if (error) {
        trace(ERROR, "Secret Service: reading an item failed: %s", error->message);
        data.clear();
        return;
    }
    // GLib represents an empty list as a null pointer, so this is the case of no match.
    if (!items) {
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            trace(INFO, "%s", "preferences value not available");
        data.clear();
        return;
    }
    auto* item = static_cast<SecretRetrievable*>(items->data);
    const std::unique_ptr<GHashTable, cHashTableFree> stored(secret_retrievable_get_attributes(item));
    const auto* contentType = static_cast<const char*>(g_hash_table_lookup(stored.get(), "content-type"));
    // The search leaves the type out, so an item of another type arrives here and is told apart
    // from a missing one. The throw comes before data is touched.
    if (!contentType || std::strcmp(contentType, kContentType) != 0)
        QIM_THROW(xZVException("CF type is not data type"));
    // raw is still null here, as GLib requires of an error location, because a failed search has
    // already returned.
    std::unique_ptr<SecretValue, cValueFree> value(secret_retrievable_retrieve_secret_sync(item, nullptr, &raw));
    error.reset(raw);
    if (error || !value) {
        trace(ERROR, "Secret Service: reading an item failed: %s", error ? error->message : "no secret");
        data.clear();
        return;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The bytes belong to value, so they are copied out while it is alive.
    data.assign(reinterpret_cast<const unsigned char*>(bytes), reinterpret_cast<const unsigned char*>(bytes) + length);
}

} // namespace QIM
