// The parameter store of a plug-in instance, built from the product's "Params.csv", and the helpers that read
// and write a parameter's children.

#include "dravel/globals/cDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/CLocaleNumbers.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/ModelStore.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr int kFloatObject = 0;
constexpr int kStringObject = 1;

enum class eKind
{
    // These numbers are written into the store as a parameter's "Type" child, so renumbering them
    // changes what readers of the store get.
    Float = 0,
    String = 1,
    Bool = 2,
    Other = 3
};

// The match is exact and case-sensitive. An empty text, as cellOf gives for a missing "Type"
// column, becomes Other.
eKind kindOf(const char* type)
{
    if (std::strcmp(type, "float") == 0)
        return eKind::Float;
    if (std::strcmp(type, "string") == 0)
        return eKind::String;
    if (std::strcmp(type, "bool") == 0)
        return eKind::Bool;
    return eKind::Other;
}

// The first column whose header is exactly text, or -1.
int findColumn(const cCsvTable& table, const char* text)
{
    for (size_t column = 0; column < table.columnCount(); ++column)
        if (std::strcmp(table.cell(0, static_cast<int>(column)), text) == 0)
            return static_cast<int>(column);
    return -1;
}

// A column of -1, findColumn's answer for a missing header, reads as empty text, so callers can
// treat optional columns like any other.
const char* cellOf(const cCsvTable& table, int row, int column)
{
    return column < 0 ? "" : table.cell(row, column);
}

// A table column whose header starts with "Set_", with the store ids of the rows that have text in
// it.
struct cParameterSet
{
    int column;
    std::string name;
    std::vector<int32_t> ids;
};

} // namespace

// Makes one store object per table row, with its extra properties as children, then one object per
// "Set_" column. The row objects come first because the sets are lists of their ids.
std::shared_ptr<Model::iStore> cDravelGlobals::createParameterStore(int maxObjects)
{
    std::shared_ptr<Model::iStore> store = ModelStore_createInstance(maxObjects);
    if (!resourceExists("app", "Params.csv", true)) {
        // Without a table the store still gets an empty set and a plug-in size, so these names
        // exist in it.
        store->setData(store->create("Set_State", kStringObject), nullptr, 0);
        store->setFloat(store->create("PlugWidth", kFloatObject), 640.0f);
        store->setFloat(store->create("PlugHeight", kFloatObject), 480.0f);
        return store;
    }
    std::string text;
    try {
        getTextResource("app", "Params.csv", true, text, false);
    } catch (const std::exception& e) {
        // Rethrown with the file's name in front, since the inner message need not say which
        // resource failed.
        QIM_THROW(std::runtime_error(std::string("Params.csv cannot be read: ") + e.what()));
    }
    cCsvTable table;
    parseCsvTable(table, text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
    const int nameColumn = findColumn(table, "SymbolName");
    // A table without names gives an instance without its parameters (not even its size): said in the log.
    if (nameColumn < 0)
        QIM::trace(QIM::ERROR, "%s", "Params.csv line 1: no column \"SymbolName\"");
    if (table.rowCount() == 0)
        return store;

    const int defaultColumn = findColumn(table, "Default");
    const int typeColumn = findColumn(table, "Type");
    const int styleColumn = findColumn(table, "HostTextStyle");
    std::vector<cParameterSet> sets;
    // The first three columns never name sets.
    for (size_t column = 3; column < table.columnCount(); ++column) {
        const char* header = table.cell(0, static_cast<int>(column));
        if (std::strncmp(header, "Set_", 4) == 0)
            sets.push_back({static_cast<int>(column), header, {}});
    }

    for (int row = 1; row < static_cast<int>(table.rowCount()); ++row) {
        if (nameColumn >= 0 && !*cellOf(table, row, nameColumn))
            QIM::trace(QIM::ERROR, "Params.csv line %d: no \"SymbolName\"", row + 1);
        const eKind kind = kindOf(cellOf(table, row, typeColumn));
        // Only "string" rows become string objects; bool and other types hold their value as a
        // float. A row without a name is logged above but still gets its object.
        const int id =
            store->create(cellOf(table, row, nameColumn), kind == eKind::String ? kStringObject : kFloatObject);
        const char* defaultText = cellOf(table, row, defaultColumn);
        if (kind == eKind::String) {
            // The default is stored twice: as a child that stays when the value changes, and as
            // the starting value itself.
            setDataParameter(store, id, "Default", defaultText);
            store->setData(id, defaultText, -1);
        } else {
            // Read as "C" reads it: a table written with "." must mean the same in every locale.
            const float value = Model::CLocale::atof(defaultText);
            // A zero default gets no child, so a reader has to pass 0 to getFloatParameter as the
            // fallback to get it back.
            if (value != 0.0f)
                setFloatParameter(store, id, "Default", value);
            store->setFloat(id, value);
        }
        // Float is the unmarked case: a parameter without a "Type" child is a float.
        if (kind != eKind::Float)
            setFloatParameter(store, id, "Type", static_cast<float>(kind));
        if (const char* style = cellOf(table, row, styleColumn); *style)
            setDataParameter(store, id, "HostTextStyle", style);
        // Any text in the cell makes the row a member, even "0"; only an empty cell leaves it out.
        for (cParameterSet& set : sets)
            if (*cellOf(table, row, set.column))
                set.ids.push_back(id);
    }
    // A set is stored as its members' ids, packed as int32_t in row order: three members give 12
    // bytes. A set without members is still created, with a size of 0.
    for (const cParameterSet& set : sets)
        store->setData(store->create(set.name.c_str(), kStringObject), set.ids.data(),
                       static_cast<int>(set.ids.size() * sizeof(int32_t)));
    return store;
}

void cDravelGlobals::setFloatParameter(const std::shared_ptr<Model::iStore>& store, int parentId, const char* child,
                                       float value)
{
    // The true lets the lookup create a missing child, so that there is an id to write to; the
    // getters pass false.
    store->setFloat(Model::childNameToId(store, parentId, child, true, kFloatObject), value);
}

void cDravelGlobals::setDataParameter(const std::shared_ptr<Model::iStore>& store, int parentId, const char* child,
                                      const char* text)
{
    store->setData(Model::childNameToId(store, parentId, child, true, kStringObject), text, -1);
}

float cDravelGlobals::getFloatParameter(const std::shared_ptr<Model::iStore>& store, int parentId, const char* child,
                                        float defaultValue)
{
    // A read must not add children to the store, so a missing child comes back as -1 and the
    // caller's default is used.
    const int id = Model::childNameToId(store, parentId, child, false, kFloatObject);
    return id == -1 ? defaultValue : store->getFloat(id);
}

std::string& cDravelGlobals::getStringParameter(const std::shared_ptr<Model::iStore>& store, int parentId,
                                                const char* child, std::string& out, const char* defaultText)
{
    const int id = Model::childNameToId(store, parentId, child, false, kStringObject);
    if (id != -1)
        return store->getString(id, out);
    // A null default counts as empty text, so out is overwritten in this case too and no old
    // content remains.
    out = defaultText ? defaultText : "";
    return out;
}
