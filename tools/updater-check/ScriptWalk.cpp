/*
 * Walks a script the way a run would, section by section. Lines outside the flow family go to
 * TLineCheck, and "X" lines are followed into other sections and files. Walk resets the call stack
 * and starts at the entry section. Section keeps frames_ in step with the sections being run, and
 * it remembers its resulting state under a key made of the device context, the file and section,
 * and the folder state, so the same section reached with the same inputs is not walked or reported
 * again. Flow resolves each call, reports missing targets and calls that can only nest for ever,
 * then recurses into Section. Parsed files, checked names, recorded calls and the line counter
 * persist across walks of the same object.
 */
#include "ScriptWalk.h"

#include <unordered_map>

#include "platform/FileNames.h"
#include "platform/Text.h"
#include "programming/LineClaim.h"
#include "script/FlowControl.h"

namespace {

// Section names are lower-cased, so [Main] and [MAIN] give the same key. The newline keeps file
// and section apart in the joined string.
std::string Key(const std::string& file, const std::string& section) {
    return file + "\n" + LowerAscii(section);
}

}  // namespace

// Only frames_ is reset here. walked_, scripts_ and lineCount_ carry over, so the kMaxLines limit
// counts the lines of every walk this object makes.
void TScriptWalk::Walk(const std::string& file, const TWalkContext& context) {
    frames_.clear();
    TWalkState state;
    state.ScriptFolder = ExtractFilePath(file);
    if (!Script(file).SectionExists(kEntrySection)) {
        findings_.Warning(file, 0, "no section [MAIN]: a run of this script does nothing");
        return;
    }
    Section(file, kEntrySection, state, context);
}

const IniFile& TScriptWalk::Script(const std::string& file) {
    // The map lookup creates an empty slot on first use. A later call finds it filled and returns
    // early, so the warnings below are issued once per file.
    auto& script = scripts_[file];
    if (script)
        return *script;
    script = std::make_unique<IniFile>(file);
    const std::vector<std::string>& raw = script->Lines();
    // Only the first non-blank line matters. If it is a header the loop stops; otherwise one
    // warning is given and the loop stops, however many stray lines follow.
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string line = Trim(raw[i]);
        if (line.empty())
            continue;
        if (line[0] == '[')
            break;
        findings_.Warning(file, i + 1, "a line before the first section never runs");
        break;
    }
    std::unordered_map<std::string, size_t> headers;
    for (const auto& [name, line] : script->SectionHeaders()) {
        // Headers are compared case-insensitively, and emplace keeps the first line number, which
        // the message then cites.
        const auto [first, added] = headers.emplace(LowerAscii(name), line);
        if (!added)
            findings_.Warning(file, line,
                              Format("section [%s] appears again (first at line %zu): only the "
                                     "first is read",
                                     name.c_str(), first->second));
    }
    return *script;
}

void TScriptWalk::CheckNames(const std::string& file, const std::string& section,
                             const IniFile& ini) {
    // insert fails on a repeat key, so each section's names are checked once, however many devices
    // or folders reach it.
    if (!namesChecked_.insert(Key(file, section)).second)
        return;
    std::unordered_map<std::string, size_t> names;
    for (const auto& line : ini.SectionLines(section)) {
        if (line.Name.empty())
            continue;
        const auto [first, added] = names.emplace(LowerAscii(line.Name), line.Line);
        if (!added)
            findings_.Warning(file, line.Line,
                              Format("'%s' repeats the name of line %zu: a name runs once in a "
                                     "section, with its first line's operand, so this line never "
                                     "runs",
                                     line.Name.c_str(), first->second));
    }
}

TWalkState TScriptWalk::Section(const std::string& file, const std::string& section,
                                TWalkState state, const TWalkContext& context) {
    // The key starts with the context, e.g. "1 3 1 2\n" for device type 3 and revision 2. It then
    // joins the file and section with the state's folder, FolderSetBy and Image. A cached state is
    // returned only when all of these match.
    const std::string key = Format("%d %u %d %d\n", context.HasType, unsigned{context.DeviceType},
                                   context.HasRevision, static_cast<int>(context.Revision)) +
                            Key(file, section) + "\n" + state.ScriptFolder + "\n" +
                            state.FolderSetBy + "\n" + state.Image;
    if (const auto walked = walked_.find(key); walked != walked_.end())
        return walked->second;

    const IniFile& ini = Script(file);
    CheckNames(file, section, ini);
    // The frame is pushed before the lines run, so a call inside them back to this section finds
    // it in frames_ and is treated as nesting.
    frames_.push_back({file, LowerAscii(section), section, false});
    std::unordered_map<std::string, size_t> seen;
    for (const auto& entry : ini.SectionLines(section)) {
        // The run lists a name once and fetches its first line's operand.
        if (entry.Name.empty() || !seen.emplace(LowerAscii(entry.Name), entry.Line).second)
            continue;
        // Once the limit is passed, tooMany_ limits the warning to one, yet every later section
        // still stops at its first line.
        if (++lineCount_ > kMaxLines) {
            if (!tooMany_)
                findings_.Warning(file, entry.Line,
                                  Format("the check stops here: the scripts make it walk more "
                                         "than %zu lines",
                                         kMaxLines));
            tooMany_ = true;
            break;
        }
        TScriptLine line;
        line.File = file;
        line.Line = entry.Line;
        line.Name = entry.Name;
        line.Operand = entry.Value;
        line.Family = InstructionFamily(entry.Name);
        line.Variant = InstructionVariant(entry.Name);
        // A ' ' family is neither followed nor checked. When Check returns true the current frame
        // is marked, because any nested Section has already popped its own frame by then.
        if (line.Family == 'X')
            Flow(line, state, context);
        else if (line.Family != ' ' && lines_.Check(line, context, state))
            frames_.back().CanEnd = true;
    }
    frames_.pop_back();
    // A section cut short by the line limit is cached with its partial state too.
    walked_[key] = state;
    return state;
}

// Only the "d" and "u" variants depend on the device, so only they add this suffix to messages.
std::string TScriptWalk::ContextText(const TWalkContext& context, char variant) const {
    if (variant == 'd')
        return Format(" for device type %u", unsigned{context.DeviceType});
    if (variant == 'u')
        return Format(" for board revision %d", static_cast<int>(context.Revision));
    return std::string();
}

void TScriptWalk::Flow(const TScriptLine& line, TWalkState& state, const TWalkContext& context) {
    const char v = line.Variant;
    // An empty result means the variant or operand names no call, which is reported as a line that
    // does nothing.
    const auto call = FlowCallOf(v, line.Operand, context.DeviceType, context.Revision);
    if (!call) {
        findings_.Warning(line.File, line.Line,
                          Format("%s does nothing: the flow family takes Xs, Xf, Xd and Xu",
                                 line.Text().c_str()));
        return;
    }
    // Returns without a finding: with no device type there is nothing to follow.
    if (v == 'd' && !context.HasType)
        return;  // no device type to follow (the device list says why)
    if (v == 'u' && !context.HasRevision) {
        findings_.Error(line.File, line.Line,
                        Format("%s: the installation has no board revision folder (Rev<n>), so "
                               "no device finds a script here",
                               line.Text().c_str()));
        return;
    }
    std::string target;
    if (call->File.empty()) {
        target = line.File;
        // The (file, line, section) triple records each "Xs" line once in sectionCalls_, even when
        // many walks pass it.
        if (callsSeen_.emplace(line.File, line.Line, call->Section).second)
            sectionCalls_.push_back({call->Section, line.File, line.Line});
    } else {
        // A called file is looked up next to the calling file, not in the current script folder.
        const std::string path = ExtractFilePath(line.File) + call->File;
        if (!FileExists(path)) {
            findings_.Error(
                line.File, line.Line,
                Format("Script file %s not found (%s)%s: the run fails here", call->File.c_str(),
                       line.Text().c_str(), ContextText(context, v).c_str()));
            return;
        }
        target = ResolvePath(path);
    }
    // The run pushes the level even for a section that does not exist: the script folder is
    // that of the called file from here on.
    state.ScriptFolder = ExtractFilePath(target);
    state.FolderSetBy.clear();
    const IniFile& ini = Script(target);
    if (!ini.SectionExists(call->Section)) {
        // A same-file call names its missing section. A file call's message names [MAIN].
        if (call->File.empty())
            findings_.Warning(line.File, line.Line,
                              Format("%s: there is no section [%s] in this file, so the call "
                                     "runs nothing",
                                     line.Text().c_str(), call->Section.c_str()));
        else
            findings_.Warning(line.File, line.Line,
                              Format("%s: %s has no section [MAIN], so the call runs nothing",
                                     line.Text().c_str(), findings_.Display(target).c_str()));
        return;
    }
    const std::string section = LowerAscii(call->Section);
    // Example: with frames [MAIN], [A], [B] and B calling A, k is 1, and the call can end only if
    // [A] or [B] has a line marked CanEnd.
    for (size_t k = 0; k < frames_.size(); ++k) {
        if (frames_[k].File != target || frames_[k].Section != section)
            continue;
        // A section already being run: the call nests. It ends only if some line before a
        // call of the loop can end its section.
        bool canEnd = false;
        for (size_t j = k; j < frames_.size(); ++j)
            canEnd = canEnd || frames_[j].CanEnd;
        if (!canEnd) {
            std::string path;
            for (size_t j = k; j < frames_.size(); ++j) {
                path += "[" + frames_[j].Name + "]";
                if (frames_[j].File != line.File)
                    path += " of " + findings_.Display(frames_[j].File);
                path += " -> ";
            }
            path += "[" + call->Section + "]";
            findings_.Error(line.File, line.Line,
                            Format("%s: the calls %s nest for ever, since no line before them "
                                   "can end a section; the run fails once they are nested too "
                                   "deeply",
                                   line.Text().c_str(), path.c_str()));
        }
        // A nesting call is never followed, whether or not it was reported, so the walk itself
        // cannot recurse endlessly.
        return;
    }
    // kMaxDepth bounds the recursion of Section and Flow even for calls that do not repeat a
    // frame.
    if (frames_.size() >= kMaxDepth) {
        findings_.Warning(line.File, line.Line,
                          Format("the check follows calls no deeper than %zu levels", kMaxDepth));
        return;
    }
    // The called section's resulting state replaces the caller's, as a run continues with what the
    // callee set.
    state = Section(target, call->Section, state, context);
}
