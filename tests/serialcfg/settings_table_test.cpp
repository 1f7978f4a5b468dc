/*
 * Parses each settings row of docs/settings.md into a map keyed by its backticked key, then lets
 * the store read its LoRa, system and MQTT parameters from an empty uci store so that each one
 * falls back to its default. Every entry of the store's start-up settings must have a row whose
 * default cell is that exact backticked value. Every row must name a key that is read, either in
 * that table or as one of the secret keys, and a secret's row must not show a literal default.
 * Keys that appear in more than one row are gathered into one string, which must stay empty.
 */
#include "configurator/parameters_config.h"
#include "configurator/store_fixture.h"
#include "net/net_interface/mqtt/cmqtt.h"
#include "serialcfg/serialcfg_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

// docs/settings.md against the store: the keys the daemon and the tool read
// and the store's values for them when uci holds none.
namespace {

// The parsed default column of one row; the key is held as the map's key, not here.
struct SDocRow
{
    std::string defaultCell; // as written
    bool literal = false;    // a `value` or "(empty)", checked against the store
    // Text between the backticks, or empty both for "(empty)" and for a descriptive cell, so only
    // `literal` tells those two apart.
    std::string value;
};

// Strips spaces only, so tabs stay. An all-space or empty cell gives "" because `first` is npos; "
// `Key` " gives "`Key`".
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The size check stops a single backtick from counting as both ends.
bool Quoted(const std::string& cell)
{
    return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`';
}

// Every table row "| `Key` | default | stack | what |" of the file.
std::map<std::string, SDocRow> DocRows(std::string& duplicates)
{
    // EXPECT rather than ASSERT: a missing file leaves the map empty, so each key that is read
    // then fails on its own.
    std::ifstream file(std::string(KYV_SOURCE_DIR) + "/docs/settings.md");
    EXPECT_TRUE(file.good());
    std::map<std::string, SDocRow> rows;
    std::string line;
    while (std::getline(file, line))
    {
        // Only lines that begin "| `" are rows; the header and separator lines are skipped.
        if (line.rfind("| `", 0) != 0)
        {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the leading pipe makes the key cell cells[0]. getline adds no empty cell after
        // the closing pipe, so "| `K` | `3` | s | w |" gives exactly four cells.
        std::stringstream split(line.substr(1));
        std::string cell;
        while (std::getline(split, cell, '|'))
        {
            cells.push_back(Trim(cell));
        }
        // A row with fewer than four cells, or with an unquoted key, is reported and skipped, so
        // it cannot meet the store's check later.
        if (cells.size() < 4 || !Quoted(cells[0]))
        {
            ADD_FAILURE() << "not a settings row: " << line;
            continue;
        }
        SDocRow row;
        row.defaultCell = cells[1];
        // "(empty)" counts as literal with value "", so it matches a store default that is the
        // empty string.
        row.literal = Quoted(cells[1]) || cells[1] == "(empty)";
        row.value = Quoted(cells[1]) ? cells[1].substr(1, cells[1].size() - 2) : std::string();
        const std::string key = cells[0].substr(1, cells[0].size() - 2);
        // emplace keeps the first row, and a later row with the same key only adds that key to
        // `duplicates`.
        if (!rows.emplace(key, row).second)
        {
            duplicates += key + " ";
        }
    }
    return rows;
}

// The keys read outside the store's start-up table: secrets, never shown.
const std::set<std::string> kSecretKeys = {CParametersConfig::kUciAesDefaultKey, CParametersConfig::kUciAesIv,
                                           CMqtt::kUciPasswordKey, serialcfg::CSerialCfgTool::kPasswordKey};

TEST(SettingsTable, ListsEveryKeyReadWithTheStoresDefault)
{
    // An empty uci store makes every read fall back to its default, and CaptureOutput keeps the
    // reads' log lines out of the test output.
    kyvtest::BoardRoot board;
    kyvtest::WriteUciStore(board, {});
    CParametersConfig store;
    kyvtest::CaptureOutput([&] {
        store.ReadKyvLoraParas();
        store.ReadSystemParas();
        store.ReadMqttParas();
    });

    std::string duplicates;
    const std::map<std::string, SDocRow> doc = DocRows(duplicates);
    EXPECT_EQ(duplicates, "") << "keys listed twice";

    // Seeded with the secrets so their rows count as read even though the start-up table never
    // lists them.
    std::set<std::string> read = kSecretKeys;
    for (const auto& setting : store.StartupSettings())
    {
        read.insert(setting.key);
        const auto row = doc.find(setting.key);
        if (row == doc.end())
        {
            ADD_FAILURE() << setting.key << " is read but not in docs/settings.md (default " << setting.value << ")";
            continue;
        }
        // A missing row is reported above, and here a row that exists must give a backticked or
        // "(empty)" default equal to the store's value.
        EXPECT_TRUE(row->second.literal) << setting.key << ": the default should read `" << setting.value << "`";
        EXPECT_EQ(row->second.value, setting.value) << setting.key << "'s default in docs/settings.md";
    }
    for (const auto& row : doc)
    {
        // The converse check: each documented key must be one the store read or one of the
        // secrets.
        EXPECT_TRUE(read.count(row.first) == 1) << row.first << " is in docs/settings.md but nothing reads it";
        if (kSecretKeys.count(row.first) == 1)
        {
            // Also fails for "(empty)", because that is a literal default too.
            EXPECT_FALSE(row.second.literal) << row.first << ": a secret's default is never written out";
        }
    }
}

} // namespace
