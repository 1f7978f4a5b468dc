// uci stand-in: get, set and commit on system.@system[0] in uci's own file
// format at $KYV_BOARD_ROOT/etc/config/system; set is staged until commit, as
// uci does. Compiled (not a script) because the store calls it very often.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Only keys under this prefix are served: get answers "not found" for others, and set refuses
// them.
const std::string kPrefix = "system.@system[0].";

// Tabs and newlines become spaces, so each call stays one tab-separated line in the log.
std::string Flatten(std::string text)
{
    for (char& c : text)
    {
        if (c == '\t' || c == '\n')
        {
            c = ' ';
        }
    }
    return text;
}

// A file that cannot be opened yields an empty string, which the callers treat as an empty store
// or nothing staged.
std::string ReadAll(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        lines.push_back(line);
    }
    return lines;
}

// Splits on any whitespace, so an indented line gives the same words as an unindented one, and a
// blank line gives none.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
    {
        words.push_back(word);
    }
    return words;
}

// The value text of an "option KEY value" line.
std::string OptionValue(const std::string& line)
{
    // Trace for "\toption hostname 'kyv'": find "option", skip the blanks after it to the key,
    // jump past the key, skip blanks, and return "'kyv'". An option line without a value gives an
    // empty string.
    size_t at = line.find("option");
    at = line.find_first_not_of(" \t", at + 6);
    at = line.find_first_of(" \t", at);
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

// A single-quoted value loses its quotes and each '\'' becomes a plain quote, so 'it'\''s' decodes
// to it's. Double quotes are only stripped, and an unquoted value is returned as it is.
std::string Decode(std::string value)
{
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    {
        value = value.substr(1, value.size() - 2);
        const std::string escaped = "'\\''";
        for (size_t at = value.find(escaped); at != std::string::npos; at = value.find(escaped, at + 1))
        {
            value.replace(at, escaped.size(), "'");
        }
    }
    else if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Always writes single quotes and turns each quote inside into '\'', the form Decode reverses;
// it's becomes 'it'\''s'.
std::string Encode(const std::string& value)
{
    std::string text = "'";
    for (char c : value)
    {
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

bool IsSectionStart(const std::vector<std::string>& words)
{
    return !words.empty() && words[0] == "config";
}

bool IsSystemSection(const std::vector<std::string>& words)
{
    return words.size() >= 2 && words[0] == "config" && words[1] == "system";
}

// Staged assignments in order, last one of a key wins.
std::vector<std::pair<std::string, std::string>> Staged(const std::string& path)
{
    // Each line is split at its first '=', so a value may itself contain '='. Lines without '='
    // are skipped, and a missing file gives an empty list.
    std::vector<std::pair<std::string, std::string>> staged;
    for (const std::string& line : Lines(ReadAll(path)))
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
        {
            staged.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return staged;
}

int Get(const std::string& store, const std::string& staged, const std::string& key)
{
    bool found = false;
    std::string value;
    for (const auto& entry : Staged(staged))
    {
        if (entry.first == key)
        {
            found = true;
            value = entry.second;
        }
    }
    // The store is read only when no staged assignment names the key; staged values shadow
    // committed ones.
    if (!found)
    {
        int systemSections = 0;
        bool inSection = false;
        for (const std::string& line : Lines(ReadAll(store)))
        {
            const std::vector<std::string> words = Words(line);
            if (IsSectionStart(words))
            {
                // Short-circuiting counts only system sections, and only the first of them is
                // searched; any later config line ends it.
                inSection = IsSystemSection(words) && ++systemSections == 1;
            }
            else if (inSection && words.size() >= 2 && words[0] == "option" && words[1] == key)
            {
                found = true;
                // If the key appears twice in the section, the last line wins.
                value = Decode(OptionValue(line));
            }
        }
    }
    if (!found)
    {
        std::cerr << "uci: Entry not found" << std::endl;
        return 1;
    }
    std::cout << value << std::endl;
    return 0;
}

int Commit(const std::string& store, const std::string& stagedPath)
{
    const auto staged = Staged(stagedPath);
    // With nothing staged, the store is left as it is.
    if (staged.empty())
    {
        return 0;
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    // order keeps each key's first appearance and values its last value: set a=1, b=2, a=3 commits
    // a=3 and b=2, in that order.
    for (const auto& entry : staged)
    {
        if (values.count(entry.first) == 0)
        {
            order.push_back(entry.first);
        }
        values[entry.first] = entry.second;
    }
    std::string text = ReadAll(store);
    if (text.empty())
    {
        // An empty or missing store starts from a bare system section, so the staged options have
        // somewhere to go.
        text = "\nconfig system\n";
    }
    std::map<std::string, bool> done;
    std::ostringstream out;
    int systemSections = 0;
    bool inSection = false;
    bool flushed = false;
    // Blank lines inside the section are held back, so new options come right after the section's
    // last non-blank line rather than after its trailing blanks.
    int heldBlanks = 0;
    auto blanks = [&] {
        for (; heldBlanks > 0; --heldBlanks)
        {
            out << "\n";
        }
    };
    // Writes the staged keys that were not rewritten in place, in first-set order and tab-indented
    // as uci writes them.
    auto flush = [&] {
        for (const std::string& key : order)
        {
            if (!done[key])
            {
                out << "\toption " << key << " " << Encode(values[key]) << "\n";
            }
        }
        flushed = true;
    };
    for (const std::string& line : Lines(text))
    {
        const std::vector<std::string> words = Words(line);
        if (IsSectionStart(words))
        {
            // At the next config line the section has ended, so its new options go out before the
            // held blanks and the new header.
            if (inSection && !flushed)
            {
                flush();
            }
            blanks();
            inSection = IsSystemSection(words) && ++systemSections == 1;
            out << line << "\n";
        }
        else if (inSection && words.empty())
        {
            // Held blank lines are written only once the next non-blank line shows where they
            // belong.
            ++heldBlanks;
        }
        else if (inSection && words.size() >= 2 && words[0] == "option" && values.count(words[1]) != 0)
        {
            blanks();
            out << "\toption " << words[1] << " " << Encode(values[words[1]]) << "\n";
            done[words[1]] = true;
        }
        else
        {
            blanks();
            out << line << "\n";
        }
    }
    // A section that runs to the end of the text gets its new options here.
    if (!flushed)
    {
        flush();
    }
    blanks();
    // Writing to a side file and renaming replaces the store in one step. If the write fails, the
    // function returns 1 and the staged file stays for a later commit.
    const std::string temporary = store + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << out.str();
        if (!file)
        {
            return 1;
        }
    }
    std::filesystem::rename(temporary, store);
    // The staged file is removed only after the new store is in place.
    std::filesystem::remove(stagedPath);
    return 0;
}

// Keys may contain only letters, digits and underscores; an empty key is refused.
bool ValidKey(const std::string& key)
{
    if (key.empty())
    {
        return false;
    }
    for (char c : key)
    {
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
        {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const char* rootText = std::getenv("KYV_BOARD_ROOT");
    // Exit code 127 is the one a shell gives for a command it cannot find.
    if (rootText == nullptr || rootText[0] == '\0')
    {
        std::cerr << "uci: KYV_BOARD_ROOT is not set; refusing to touch the real board" << std::endl;
        return 127;
    }
    const std::string root = rootText;
    {
        std::string line = "uci";
        for (int i = 1; i < argc; ++i)
        {
            line += "\t" + Flatten(argv[i]);
        }
        // Every call, even a refused one, is appended as "uci" followed by its tab-separated
        // arguments.
        std::ofstream(root + "/board_calls.log", std::ios::app) << line << "\n";
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // Only a leading -q is dropped; anywhere else it stays as an argument.
    if (!args.empty() && args[0] == "-q")
    {
        args.erase(args.begin());
    }
    const std::string command = args.empty() ? "" : args[0];
    const std::string argument = args.size() > 1 ? args[1] : "";
    const std::string store = root + "/etc/config/system";
    const std::string staged = root + "/tmp/.uci/system";
    const bool prefixed = argument.compare(0, kPrefix.size(), kPrefix) == 0;
    const std::string rest = prefixed ? argument.substr(kPrefix.size()) : "";

    if (command == "get")
    {
        if (!prefixed)
        {
            std::cerr << "uci: Entry not found" << std::endl;
            return 1;
        }
        return Get(store, staged, rest);
    }
    if (command == "set")
    {
        // The key is split at the first '=', and only the key is checked; the value may be any
        // text.
        const size_t eq = rest.find('=');
        if (!prefixed || eq == std::string::npos || !ValidKey(rest.substr(0, eq)))
        {
            std::cerr << "uci: Invalid argument" << std::endl;
            return 1;
        }
        std::filesystem::create_directories(root + "/tmp/.uci");
        std::string assignment = rest;
        // Staged assignments are read back line by line, so a newline in a value would split it
        // into two entries.
        for (char& c : assignment)
        {
            c = c == '\n' ? ' ' : c;
        }
        // Each set is appended, so repeated sets of one key pile up and the last one wins in both
        // get and commit.
        std::ofstream(staged, std::ios::app) << assignment << "\n";
        return 0;
    }
    if (command == "commit")
    {
        return Commit(store, staged);
    }
    // Any other command, and a call with no command at all, ends here with 1.
    std::cerr << "uci stand-in: unsupported command" << std::endl;
    return 1;
}
