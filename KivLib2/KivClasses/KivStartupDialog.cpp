/*
 * Parses the source as an INI document and builds a second one from it. The startup dialog's
 * section becomes the only slide, the file map is carried over, and the main section is copied and
 * then overwritten key by key to suit a single slide. A failed load, a missing section and a
 * failed save share one exit that rewinds the source; out is filled only after the save succeeded.
 */
#include "KivLib2/KivClasses/KivStartupDialog.h"

#include "RixLib/rixNumberText.h"

#include "RixLib/rixIniFile.h"
#include "RixLib/rixIniUtils.h"

#include <algorithm>
#include <exception>
#include <string>

namespace {

void CopySection(TIniFile& target, const WideString& name, const TIniSection& source) {
    target.GetOrAddSection(name)->AssignFrom(source);
}

} // namespace

bool ConvertStartupDialog(TStream* source, TOwned<TMemoryStream>& out) {
    out.reset();
    if (!source)
        return false;
    // Taken before loading moves the position; decline goes back to it.
    const int64_t start = source->GetPosition();
    TOwned<TIniFile> original(new TIniFile);
    bool loaded = false;
    try {
        loaded = original->LoadFromStream(source);
    } catch (const std::exception&) {
        loaded = false;
    }
    TIniSection* dialog = loaded ? original->FindSection(u"dialog_startup") : nullptr;
    TIniSection* main = loaded ? original->FindSection(u"main") : nullptr;
    TIniSection* fileMap = loaded ? original->FindSection(u"FileMap") : nullptr;
    auto decline = [&] {
        try {
            source->SetPosition(start);
        } catch (const std::exception&) {
            // A stream that cannot go back is handed on where it stands.
        }
        return false;
    };
    if (!dialog || !main || !fileMap)
        return decline();

    TOwned<TIniFile> converted(new TIniFile);
    TIniSection* newMain = converted->GetOrAddSection(u"main");
    TIniSection* slide = converted->GetOrAddSection(u"slide1");
    TIniSection* newFileMap = converted->GetOrAddSection(u"FileMap");
    newFileMap->AssignFrom(*fileMap);
    slide->AssignFrom(*dialog);
    newMain->AssignFrom(*main);

    // The count bounds the loop below, so it is cut first: -3 gives 0 and 2000000000 gives 1024.
    const int32_t dialogCount = std::clamp(IniReadInteger(main, u"opt_customdialogscount", 0), 0,
                                           KivMaxStartupCustomDialogs);
    struct TKey {
        const char16_t* Name;
        WideString Value;
    };
    // The values are read from the original main section, so writing to the new one cannot affect
    // them.
    const TKey keys[] = {
        {u"opt_fcp", u"0"},
        {u"opt_repeat", u"stop"},
        {u"opt_scr_full", u"0"},
        {u"opt_scr_fullfixedsize", u"0"},
        {u"opt_scr_width", IntToTextW(IniReadInteger(main, u"opt_startupwidth", 640))},
        {u"opt_scr_height", IntToTextW(IniReadInteger(main, u"opt_startupheight", 480))},
        {u"opt_scr_caption", main->ReadString(u"stw_caption", u"Startup Window")},
        {u"opt_hidecursor", u"0"},
        {u"opt_synch_count", u"0"},
        {u"opt_synchpos1", u"1000"},
        {u"opt_synch_pointscount", u"1"},
        {u"opt_slidescount", u"1"},
        {u"opt_fx_enable", u"0"},
        {u"opt_fx_neweffectscount", u"0"},
        {u"opt_music_count", u"0"},
        {u"opt_lockf1", IniReadBool(main, u"opt_lockf1", true) ? u"1" : u"0"},
        {u"opt_customdialogscount", IntToTextW(dialogCount)},
    };
    // Has to follow the copy of the main section, so that these values win over the show's own.
    for (const TKey& key : keys)
        newMain->WriteString(key.Name, key.Value);

    if (TIniSection* help = original->FindSection(u"dialog_help"))
        CopySection(*converted, u"dialog_help", *help);
    // Keys count from 0 and sections from 1: custom_dialog0 belongs to the section dialog_1_. A
    // missing key is written as "NotFound", while a missing section is left out.
    for (int32_t i = 0; i < dialogCount; ++i) {
        WideString name = u"custom_dialog" + IntToTextW(i);
        newMain->WriteString(name, main->ReadString(name, u"NotFound"));
        WideString sectionName = u"dialog_" + IntToTextW(static_cast<int64_t>(i) + 1) + u"_";
        if (TIniSection* custom = original->FindSection(sectionName))
            CopySection(*converted, sectionName, *custom);
    }

    TOwned<TMemoryStream> stream(new TMemoryStream);
    if (!converted->SaveToStream(stream.get()))
        return decline();
    // Saving left the position behind the written text; the caller reads from the start.
    stream->SetPosition(0);
    out = std::move(stream);
    return true;
}
