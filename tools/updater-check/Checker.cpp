/*
 * Runs the static check of an installation. The installation check comes first, and a fatal result
 * ends the run. Device types and revisions come from the options or the installation. The main
 * script (or the script given in the options) and the read-ID script are then located, and each
 * one found is walked for every type and revision pairing through chained data-file, line and walk
 * checkers that all report into findings_. Last, the component list is compared with the sections
 * the walks saw called. Types, Revisions and Devices hold values only after Run.
 */
#include "Checker.h"

#include <algorithm>
#include <filesystem>

#include "InstallationCheck.h"
#include "LineCheck.h"
#include "ScriptWalk.h"
#include "platform/FileNames.h"
#include "platform/Text.h"
#include "sequencer/RunMessages.h"

namespace {

// The path is made absolute when the filesystem can tell, otherwise it is kept as given. It is
// then lexically normalised and stripped of trailing slashes, except for a lone '/', so one folder
// gives one text.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string text = (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

// installDir_ is built from options_ after the move, and findings_ from installDir_; this works
// because the members are declared in that order.
TChecker::TChecker(TOptions options)
    : options_(std::move(options)),
      installDir_(AbsolutePath(options_.InstallDir)),
      findings_(installDir_) {}

std::vector<TChecker::TDevice> TChecker::Devices() const {
    // Without a revision folder no revision is offered: the devices then report revision 0.
    const std::vector<int32_t> revisions =
        revisions_.empty() ? std::vector<int32_t>{0} : revisions_;
    // For example, types {12, 14} with no revisions give (12, 0) and (14, 0); no types give no
    // devices.
    std::vector<TDevice> devices;
    for (const uint16_t type : types_)
        for (const int32_t revision : revisions)
            devices.push_back({type, revision});
    return devices;
}

bool TChecker::Run() {
    TInstallationCheck installation(installDir_, findings_);
    if (!installation.Run()) {
        fatal_ = installation.FatalMessage();
        return false;
    }
    types_ = options_.Types.empty() ? installation.DeviceTypes() : options_.Types;
    revisions_ = options_.Revisions.empty() ? installation.Revisions() : options_.Revisions;

    std::string mainScript = installation.MainScript();
    size_t mainLine = installation.MainScriptKeyLine();
    std::string mainFile = installation.MainScriptKeyFile();
    if (!options_.Script.empty()) {
        mainScript = script_ = AbsolutePath(options_.Script);
        mainFile = mainScript;
        mainLine = 0;
    }
    const bool mainFound = FileExists(mainScript);
    // A missing main script is reported on the installation line that names it when that line is
    // known, otherwise on the script path.
    if (!mainFound)
        findings_.Error(
            mainLine ? mainFile : mainScript, mainLine,
            UnableToLoadText(findings_.Display(ResolvePath(mainScript))) + " (a run cannot start)");
    const std::string readID = installation.ReadIDScript();
    const bool readIDFound = FileExists(readID);
    // A read-ID script that is not named is skipped without a word; only a named one that is
    // missing is warned about.
    if (!readIDFound && installation.ReadIDScriptNamed())
        findings_.Warning(installation.MainScriptKeyFile(), installation.ReadIDKeyLine(),
                          Format("ReadIDScript names '%s', which does not exist: the program "
                                 "hides its Read ID button",
                                 findings_.Display(ResolvePath(readID)).c_str()));

    // The checkers are built once, outside the loops, so what they record, such as the data files
    // already checked, spans all the walks.
    TDataFileCheck data(findings_, options_.Flash);
    TLineCheck lines(findings_, data, installation);
    TScriptWalk walk(findings_, lines);
    std::vector<TWalkContext> contexts;
    // At least one context runs even with no types or revisions, with HasType or HasRevision
    // false. For example, two types and no revisions give two contexts.
    for (size_t t = 0; t < std::max<size_t>(types_.size(), 1); ++t) {
        for (size_t r = 0; r < std::max<size_t>(revisions_.size(), 1); ++r) {
            TWalkContext context;
            context.HasType = t < types_.size();
            context.DeviceType = context.HasType ? types_[t] : 0;
            context.HasRevision = r < revisions_.size();
            context.Revision = context.HasRevision ? revisions_[r] : 0;
            contexts.push_back(context);
        }
    }
    for (const TWalkContext& context : contexts) {
        if (mainFound)
            walk.Walk(ResolvePath(mainScript), context);
        if (readIDFound)
            walk.Walk(ResolvePath(readID), context);
    }

    // The component list against the sections the scripts call.
    const auto& calls = walk.SectionCalls();
    for (const auto& component : installation.Components()) {
        // A component counts as called when any walked call names its section, compared with
        // SameText.
        const bool called = std::any_of(calls.begin(), calls.end(), [&](const auto& call) {
            return SameText(call.Section, component.Name);
        });
        if (!called)
            findings_.Warning(ResolvePath(installation.RevFile()), component.Line,
                              Format("component '%s' (group '%s') is called by no script (Xs): "
                                     "ticking it in manual mode changes nothing",
                                     component.Name.c_str(), component.Group.c_str()));
    }
    for (const auto& call : calls) {
        const auto same = [&](const std::string& name) { return SameText(name, call.Section); };
        const auto& groups = installation.Groups();
        const auto& components = installation.Components();
        // A call is warned about only when its section matches a group heading and no component
        // has the same name.
        if (std::any_of(groups.begin(), groups.end(), same) &&
            std::none_of(components.begin(), components.end(),
                         [&](const auto& c) { return same(c.Name); }))
            findings_.Warning(call.File, call.Line,
                              Format("Xs=%s: '%s' is a group heading of the component list, not "
                                     "a component: ticking it selects nothing of this section",
                                     call.Section.c_str(), call.Section.c_str()));
    }
    // Run returns true even when errors were found; callers read them from Findings.
    return true;
}
