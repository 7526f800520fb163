#include "dravel/lua/abcDravelGlobals.h"

#include <new>
#include <string>

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelStore.h"

abcDravelGlobals::abcDravelGlobals(std::shared_ptr<QIM::SQL::iDatabasePaths> databasePaths)
    : fDatabases(std::move(databasePaths))
{}

bool abcDravelGlobals::createDatabase(const std::string& domain, const std::string& path, const std::string& name,
                                      const std::string& sql)
{
    return fDatabases.createDatabase(domain, path, name, sql);
}

bool abcDravelGlobals::connectDatabase(const std::string& domain, const std::string& path, const std::string& name)
{
    return fDatabases.connectDatabase(domain, path, name);
}

void abcDravelGlobals::disconnectDatabase(const std::string& name)
{
    fDatabases.disconnectDatabase(name);
}

std::shared_ptr<SQLite::Database> abcDravelGlobals::getDatabase(const std::string& name)
{
    return fDatabases.getDatabase(name);
}

void abcDravelGlobals::modelDebug(const std::shared_ptr<Model::iStore>& store, bool writeIfEmpty, std::vector<int>* ids)
{
    static constexpr const char* kDumpFile = "Settings/model_debug.txt";
    const int count = store->getObjectCount();
    if (count == 0 && !writeIfEmpty)
        return;
    try {
        std::string text;
        text.reserve(2 << 20);
        std::string value;
        for (int id = 0; id < count; ++id) {
            const char* name = store->getName(id);
            Model::getDataAsText(store, id, value, 127);
            std::erase_if(value, [](char c) { return c == '\n' || c == '\r'; });
            text.append(name ? name : "").append(1, ',').append(value).append(1, '\n');
            if (ids)
                ids->push_back(id);
        }
        try {
            removeResource("user", kDumpFile, false);
        } catch (...) {
        }
        saveTextResource("user", kDumpFile, false, text, false);
    } catch (const std::bad_alloc& e) {
        QIM::alert((QIM::getGeneralErrorMessage(true) + "modelDebug() exception: " + e.what()).c_str());
    } catch (const std::exception& e) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + "modelDebug() exception: " + e.what()).c_str());
    } catch (...) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + "modelDebug()unknown exception").c_str());
    }
}
