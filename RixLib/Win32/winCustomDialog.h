// Modal dialogs without resource files: a TDialog with its items (buttons, check boxes, edit
// fields, static texts) writes a dialog template into memory and runs it with the system's
// indirect dialog call; after creation every item is bound to its control window, placed
// and initialised, and when the dialog closes the items read their state back (edit texts,
// check states). Also the screen's DPI, read once, for scaling. Windows-bound.
//
// Measures (Left, Top, Width, Height) are pixels at 96 DPI; they are applied scaled to the
// screen's DPI after creation, so a larger font is not clipped.
// Main thread only. An exception raised by an item's click or a dialog's command ends the
// dialog and is raised again from Execute after the modal call has returned.
#pragma once

#include "RixLib/Win32/winWndAPI.h"

#include "RixLib/rixDialogTemplate.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class TStream;

int32_t ScreenDpiX();
int32_t ScreenDpiY();
// Round(n * DpiY / 96).
int32_t ScaleToScreenDpi(int32_t n);
uint16_t ScaleToScreenDpi16(uint16_t n);
// Tests (and only tests) stand in another DPI for the screen's; 0 goes back to the screen's.
void ForceScreenDpi(int32_t dpiX, int32_t dpiY);

class TDialog;

class TCustomDialogItem : public TCommonObject {
public:
    WideString Text;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    HWND Window = nullptr;
    WNDPROC OldWndProc = nullptr;
    bool Pressed = false;
    std::function<void(TCustomDialogItem&)> OnClick;

    virtual void WriteTemplate(TStream& stream) = 0;
    // Subclasses the window so that its messages reach WindowProc.
    virtual void Attach(HWND window);
    virtual void Initialize() {}
    // Moves and sizes the window to the scaled measures; a failed check when not attached.
    virtual void ApplyBounds();
    virtual void Detach();
    virtual void Click();
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

class TDialogItem : public TCustomDialogItem {
public:
    explicit TDialogItem(TDialog& dialog) : Dialog(&dialog) {}
    TDialog* Dialog;
    bool TabStop = false;
    uint16_t Id = 0;

    void WriteTemplate(TStream& stream) override;
    virtual void GetDefaultSize(int32_t& width, int32_t& height);
    virtual uint32_t GetStyle();
    virtual uint32_t GetExStyle() { return 0; }
    virtual uint16_t WriteClass() = 0; // the class atom

protected:
    // Called by TDialog::Add once the item is fully made.
    friend class TDialog;
    void TakeDefaultSize();
};

class TDialogCustomButton : public TDialogItem {
public:
    explicit TDialogCustomButton(TDialog& dialog) : TDialogItem(dialog) { TabStop = true; }
    uint32_t GetStyle() override { return TDialogItem::GetStyle() | GetButtonStyle(); }
    uint16_t WriteClass() override { return DialogClassButton; }
    virtual uint32_t GetButtonStyle() { return 0; }
};

class TDialogButton : public TDialogCustomButton {
public:
    using TDialogCustomButton::TDialogCustomButton;
    bool IsDefault = false;
    void GetDefaultSize(int32_t& width, int32_t& height) override;
    uint32_t GetButtonStyle() override { return IsDefault ? BS_DEFPUSHBUTTON : 0; }
};

class TDialogCheckBox : public TDialogCustomButton {
public:
    using TDialogCustomButton::TDialogCustomButton;
    bool Checked = false;
    void GetDefaultSize(int32_t& width, int32_t& height) override;
    uint32_t GetButtonStyle() override { return BS_AUTOCHECKBOX; }
    void Initialize() override;
    void Detach() override;
    // Refreshes Checked from the control while attached.
    bool GetChecked();
};

class TCustomDialogEdit : public TDialogItem {
public:
    explicit TCustomDialogEdit(TDialog& dialog) : TDialogItem(dialog) { TabStop = true; }
    bool Password = false, Multiline = false, ReadOnly = false, ClientEdge = true,
         NoAutoScroll = false, VScroll = false;
    void GetDefaultSize(int32_t& width, int32_t& height) override;
    uint32_t GetStyle() override;
    uint32_t GetExStyle() override { return ClientEdge ? WS_EX_CLIENTEDGE : 0; }
    uint16_t WriteClass() override { return DialogClassEdit; }
    // Reads the control's text into Text first.
    void Detach() override;
};

class TDialogEdit : public TCustomDialogEdit {
public:
    using TCustomDialogEdit::TCustomDialogEdit;
};

class TDialogStatic : public TDialogItem {
public:
    using TDialogItem::TDialogItem;
    void GetDefaultSize(int32_t& width, int32_t& height) override;
    uint16_t WriteClass() override { return DialogClassStatic; }
};

// Where Execute puts the dialog.
enum : uint8_t { PlaceInWorkArea = 0, PlaceOverOwner = 1, PlaceAsTemplate = 2 };

class TDialog : public TCustomDialogItem {
public:
    TDialog() = default;
    ~TDialog() override;
    TDialog(const TDialog&) = delete;
    TDialog& operator=(const TDialog&) = delete;
    void Dispose() override;

    HWND Owner = nullptr;
    uint8_t Placement = PlaceInWorkArea;
    int32_t ModalResult = 0;

    // Makes an item of the dialog (owned by it), with its default size.
    template <class T>
    T& Add() {
        auto item = std::make_unique<T>(*this);
        item->TakeDefaultSize();
        T& result = *item;
        m_items.push_back(std::move(item));
        return result;
    }
    int32_t ItemCount() const { return static_cast<int32_t>(m_items.size()); }
    TDialogItem& Item(int32_t index) const { return *m_items.at(static_cast<size_t>(index)); }

    void WriteTemplate(TStream& stream) override;
    void Attach(HWND window) override;
    void Initialize() override;
    void ApplyBounds() override;
    void Detach() override;
    // ModalResult := result; ends the dialog.
    virtual void EndWithResult(int32_t result);
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Runs the dialog modally over owner and answers the id of the command that closed it
    // (-1 when the system could not make it). Raises again what a command raised.
    virtual int32_t Execute(HWND owner);

    // The header of the template (style, item count, title, font for the screen's DPI).
    TDialogTemplateHeader TemplateHeader() const;

private:
    LRESULT DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::vector<std::unique_ptr<TDialogItem>> m_items;
    std::exception_ptr m_pending;
};
