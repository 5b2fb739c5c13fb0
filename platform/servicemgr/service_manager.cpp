/*
 * Reads systemd's view of a unit through systemctl and judges it. Show runs the query through the
 * bounded runner and hands the output to ParseUnitView, which fills a UnitView, using
 * SplitCommandLine for values that are lists of words. CheckUnitView and UnitIsComingBack then
 * work on that view alone and run nothing, so they can be tested with a view made by hand. The
 * reload, enable and restart actions share RunSystemctl with the query but report only success or
 * failure.
 */
#include "platform/servicemgr/service_manager.h"

#include <unistd.h>

#include "platform/servicemgr/service_job.h"

namespace zv::platform {

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The `argv[]=` field of the first `{ … }` entry of an ExecStart= value.
std::vector<std::string> FirstExecArgv(std::string_view value)
{
    // An ExecStart= without a command has no brace, and the result is then empty, which
    // CheckUnitView reports as kNoCommand.
    const size_t open = value.find('{');
    if (open == std::string_view::npos) return {};
    const size_t close = value.find('}', open);
    std::string_view entry = value.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                   : close - open - 1);
    const size_t at = entry.find("argv[]=");
    if (at == std::string_view::npos) return {};
    // Steps over the seven characters of "argv[]=", leaving the program as the first word.
    entry.remove_prefix(at + 7);
    // Fields end at " ; "; a quoted word may hold one, so split the words first.
    std::vector<std::string> words = SplitCommandLine(entry);
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == ";") {
            words.resize(i);
            break;
        }
    return words;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text)
{
    // in_word is kept apart from word being empty, so that a quoted empty argument still counts as
    // a word.
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            // Only n and t after a backslash stand for another character; whatever else follows is
            // taken as itself, so an escaped quote neither opens nor closes a quoted stretch.
            word += n == 'n' ? '\n' : n == 't' ? '\t' : n;
            in_word = true;
        } else if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // The last word has no white space after it to push it out. A quote left open also ends here,
    // with what was gathered so far.
    if (in_word) out.push_back(word);
    return out;
}

UnitView ParseUnitView(std::string_view text)
{
    UnitView v;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a line break; the rest is then dropped whole, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Splits at the first "=" only, as an ExecStart value holds more of them.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (key == "LoadState") v.load_state = value;
        else if (key == "UnitFileState") v.unit_file_state = value;
        else if (key == "ActiveState") v.active_state = value;
        else if (key == "SubState") v.sub_state = value;
        else if (key == "FragmentPath") v.fragment_path = value;
        else if (key == "Restart") v.restart = value;
        else if (key == "DropInPaths") v.drop_in_paths = SplitCommandLine(value);
        else if (key == "ExecStart" && v.exec_start.empty()) v.exec_start = FirstExecArgv(value);
    }
    return v;
}

bool UnitIsComingBack(const UnitView& view)
{
    // Without a loaded unit the other states are not looked at, so a masked unit is never expected
    // back.
    if (view.load_state != "loaded") return false;
    return view.active_state == "active" || view.active_state == "activating" || view.active_state == "reloading" ||
           view.sub_state == "auto-restart";
}

UnitCheck CheckUnitView(const UnitView& view, std::string_view unit_path, std::string_view program,
                        std::string_view log_directory)
{
    // A masked unit is switched off on purpose, like a disabled one.
    if (view.load_state == "masked" || view.unit_file_state == "masked") return UnitCheck::kNotEnabled;
    if (view.load_state != "loaded") return UnitCheck::kNotLoaded;
    // Asked before the enabled state: a unit from another file is reported as such even when it is
    // disabled too.
    if (view.fragment_path != unit_path) return UnitCheck::kOtherFragment;
    if (view.unit_file_state != "enabled") return UnitCheck::kNotEnabled;
    if (view.restart.empty()) return UnitCheck::kNoRestart;
    if (view.restart == "no") return UnitCheck::kRestartOff;
    if (view.exec_start.empty()) return UnitCheck::kNoCommand;
    // The test for an empty command above makes element 0 valid here. Whether the unit is running
    // and which drop-ins it has do not enter the verdict.
    if (view.exec_start[0] != program) return UnitCheck::kOtherProgram;
    if (LogDirectoryOfArguments(view.exec_start) != log_directory) return UnitCheck::kOtherLogFolder;
    return UnitCheck::kUnitCorrect;
}

// The runner is held by reference and must outlive this object.
SystemctlServiceManager::SystemctlServiceManager(IBoundedRunner& runner, int query_limit_ms, int action_limit_ms)
    : runner_(runner), query_limit_ms_(query_limit_ms), action_limit_ms_(action_limit_ms)
{
}

std::string SystemctlServiceManager::Program()
{
    for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (::access(p, X_OK) == 0) return p;
    // With neither file executable the usual path is still returned, so the failure shows when the
    // run is attempted.
    return "/usr/bin/systemctl";
}

BoundedResult SystemctlServiceManager::RunSystemctl(std::vector<std::string> args, int limit_ms)
{
    BoundedRun run;
    run.argv = {Program()};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    // The C locale, no pager and no colours keep the output in the plain form that ParseUnitView
    // compares word for word.
    run.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "LC_ALL=C", "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0"};
    run.limit_ms = limit_ms;
    return runner_.Run(run);
}

bool SystemctlServiceManager::Show(const std::string& unit, UnitView& view)
{
    // The "--" ends the options, so a unit name starting with a dash is not read as one; the
    // actions below do the same.
    const BoundedResult r = RunSystemctl({"show", "--no-pager", "--property=" + std::string(kUnitViewProperties),
                                          "--", unit},
                                         query_limit_ms_);
    // view is left untouched on failure, so a caller must look at the result before using it.
    if (!r.Succeeded()) return false;
    view = ParseUnitView(r.output);
    return true;
}

// Systemd goes on using the unit it has loaded until this runs, even when the file on disk has
// changed.
bool SystemctlServiceManager::DaemonReload() { return RunSystemctl({"daemon-reload"}, action_limit_ms_).Succeeded(); }

bool SystemctlServiceManager::Enable(const std::string& unit)
{
    return RunSystemctl({"enable", "--", unit}, action_limit_ms_).Succeeded();
}

bool SystemctlServiceManager::Restart(const std::string& unit)
{
    return RunSystemctl({"restart", "--", unit}, action_limit_ms_).Succeeded();
}

}  // namespace zv::platform
