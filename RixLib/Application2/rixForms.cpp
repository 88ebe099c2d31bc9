/*
 * Keeps a form's state and tells its event list about changes and input. Setters offer a change to
 * the controller first; when it is not handled there, the form wraps it in a TFormUpdate and runs
 * it through ApplyUpdates, the same way a controller reports what its window did. ApplyUpdates
 * writes all values through ApplyOne and then fires an event for each one that changed. Since a
 * handler may free the form, code that goes on after firing holds a copy of the m_alive flag.
 */
#include "RixLib/Application2/rixForms.h"

#include "RixLib/Win32/tyrExceptions.h"

namespace {

// Used by forms constructed without a factory of their own.
TFormControllerFactory g_factory = nullptr;

} // namespace

// Enough by itself for activate and deactivate, whose kind is the whole message; the other
// builders add their value to it.
TFormUpdate FormUpdateOf(uint8_t kind) {
    TFormUpdate u;
    u.Kind = kind;
    return u;
}

TFormUpdate FormPositionUpdate(int32_t left, int32_t top) {
    TFormUpdate u = FormUpdateOf(FormUpdatePosition);
    u.Left = left;
    u.Top = top;
    return u;
}

TFormUpdate FormSizeUpdate(int32_t width, int32_t height) {
    TFormUpdate u = FormUpdateOf(FormUpdateSize);
    u.Width = width;
    u.Height = height;
    return u;
}

TFormUpdate FormCaptionUpdate(const WideString& caption) {
    TFormUpdate u = FormUpdateOf(FormUpdateCaption);
    u.Caption = caption;
    return u;
}

TFormUpdate FormCursorUpdate(int32_t cursor) {
    TFormUpdate u = FormUpdateOf(FormUpdateCursor);
    u.Cursor = cursor;
    return u;
}

// Puts the value in the field that ApplyOne reads for this kind. A kind without a byte field is a
// failed assertion.
TFormUpdate FormByteUpdate(uint8_t kind, uint8_t value) {
    TFormUpdate u = FormUpdateOf(kind);
    switch (kind) {
    case FormUpdateVisible:
        u.Visible = value;
        break;
    case FormUpdateUnowned:
        u.Unowned = value;
        break;
    case FormUpdateStayOnTop:
        u.StayOnTop = value;
        break;
    case FormUpdateWindowState:
        u.WindowState = value;
        break;
    case FormUpdateBorderStyle:
        u.BorderStyle = value;
        break;
    case FormUpdateBorderIcons:
        u.BorderIcons = value;
        break;
    default:
        AssertFailed("Not a byte update");
    }
    return u;
}

void SetFormControllerFactory(TFormControllerFactory factory) {
    // Replacing an installed factory takes two calls, first with null and then with the new one;
    // installing the same one twice fails too.
    if (factory)
        Assert(g_factory == nullptr, "Form controller factory is installed already");
    g_factory = factory;
}

TFormControllerFactory FormControllerFactory() {
    return g_factory;
}

// ---- TRixForm ---------------------------------------------------------------------------

TRixForm::TRixForm(TFormControllerFactory factory)
    : m_events(new TEventList(EventListDefaultBuckets)) {
    if (!factory)
        factory = g_factory;
    Assert(factory != nullptr, "No form controller factory");
    m_controller = factory(this);
    // The controller must have been built for this very form, as its reports go to the form it
    // holds.
    Assert(m_controller != nullptr && m_controller->Form() == this, "Form controller not linked");
    TRect bounds;
    m_controller->GetDefaultBounds(bounds);
    // Written straight into the fields: no controller setter is called and no event fires for the
    // starting bounds.
    m_left = bounds.Left;
    m_top = bounds.Top;
    m_right = bounds.Right;
    m_bottom = bounds.Bottom;
    m_adjustData.reset(new TAdjustBoundsData);
}

TRixForm::~TRixForm() {
    *m_alive = false;
}

// The flag is cleared first, so a batch or state event under way further up the stack stops once
// control returns to it. The destroy event then fires while the controller and event list still
// exist, because handlers may query the form or remove themselves from the list. Only after that
// are the controller, the list and the event data freed, in this order.
void TRixForm::Dispose() {
    *m_alive = false;
    if (m_events)
        m_events->Fire(this, FormEventDestroy, nullptr);
    FreeAndNil(m_controller);
    m_events.reset();
    m_keyData.reset();
    m_mouseData.reset();
    m_wheelData.reset();
    m_adjustData.reset();
    TCommonObject::Dispose();
}

void TRixForm::FireStateEvent(uint8_t kind) {
    // A copy of the shared pointer, not a look at the member: a handler may free the form, and the
    // member goes with it. StateHook is a virtual call and needs a living form.
    const std::shared_ptr<bool> alive = m_alive;
    m_events->Fire(this, static_cast<int32_t>(kind) + 1, nullptr);
    if (*alive && kind == FormUpdateSize)
        StateHook();
}

// Handlers work on the form's own data object, not on the caller's rectangle; what they leave
// there is copied back afterwards. Without handlers the rectangle comes back as it was.
void TRixForm::AdjustBounds(TRect& rect) {
    TAdjustBoundsData& d = *m_adjustData;
    d.Left = rect.Left;
    d.Top = rect.Top;
    d.Right = rect.Right;
    d.Bottom = rect.Bottom;
    m_events->Fire(this, FormEventAdjustBounds, &d);
    rect = {d.Left, d.Top, d.Right, d.Bottom};
}

void TRixForm::CloseQuery(int32_t& action) {
    action = CloseActionHide;
}

void TRixForm::StateHook() {}

void TRixForm::KeyEvent(TShiftState shift, uint16_t& key, int32_t kind) {
    // Made at the first key event and used again for later ones, so each field must be filled anew
    // every time.
    if (!m_keyData)
        m_keyData.reset(new TKeybordData);
    TKeybordData& d = *m_keyData;
    d.Shift = shift;
    d.Key = key;
    d.Kind = kind;
    m_events->Fire(this, FormEventKey, &d);
    key = d.Key;
}

// Note the order of the arguments: y comes last, after action and button. Mixing them up still
// compiles, as all four are int32_t.
void TRixForm::MouseEvent(TShiftState shift, int32_t x, int32_t action, int32_t button, int32_t y) {
    if (!m_mouseData)
        m_mouseData.reset(new TMouseData);
    TMouseData& d = *m_mouseData;
    d.Shift = shift;
    d.X = x;
    d.Y = y;
    d.Button = button;
    d.Action = static_cast<uint8_t>(action);
    m_events->Fire(this, FormEventMouse, &d);
}

void TRixForm::MouseWheelEvent(TShiftState shift, int32_t x, int32_t steps, int32_t y) {
    if (!m_wheelData)
        m_wheelData.reset(new TMouseWheelData);
    TMouseWheelData& d = *m_wheelData;
    d.Shift = shift;
    d.X = x;
    d.Y = y;
    d.Steps = steps;
    m_events->Fire(this, FormEventWheel, &d);
}

// The result decides whether an event fires: setting a value the form already has returns false
// and stays silent.
bool TRixForm::ApplyOne(const TFormUpdate& u) {
    auto setByte = [](uint8_t& field, uint8_t value) {
        if (field == value)
            return false;
        field = value;
        return true;
    };
    switch (u.Kind) {
    case FormUpdateActivate:
    // Two kinds share one flag, so activating an active form or deactivating an inactive one is no
    // change.
    case FormUpdateDeactivate: {
        bool active = u.Kind == FormUpdateActivate;
        if (m_active == active)
            return false;
        m_active = active;
        return true;
    }
    case FormUpdateCaption:
        if (m_caption == u.Caption)
            return false;
        m_caption = u.Caption;
        return true;
    case FormUpdateCursor:
        if (m_cursor == u.Cursor)
            return false;
        m_cursor = u.Cursor;
        return true;
    case FormUpdateVisible:
        return setByte(m_visible, u.Visible);
    case FormUpdatePosition: {
        if (m_left == u.Left && m_top == u.Top)
            return false;
        // Taken before the left and top edges change, so the move keeps the size: {90, 80, 310,
        // 210} is 220 x 130, and moving it to (100, 100) gives {100, 100, 320, 230}.
        int32_t width = m_right - m_left;
        int32_t height = m_bottom - m_top;
        m_left = u.Left;
        m_top = u.Top;
        m_right = m_left + width;
        m_bottom = m_top + height;
        return true;
    }
    case FormUpdateSize:
        if (u.Width == m_right - m_left && u.Height == m_bottom - m_top)
            return false;
        // The left and top edges stay; only the right and bottom ones move.
        m_right = m_left + u.Width;
        m_bottom = m_top + u.Height;
        return true;
    case FormUpdateUnowned:
        return setByte(m_unowned, u.Unowned);
    case FormUpdateStayOnTop:
        return setByte(m_stayOnTop, u.StayOnTop);
    case FormUpdateWindowState:
        return setByte(m_windowState, u.WindowState);
    case FormUpdateBorderStyle:
        return setByte(m_borderStyle, u.BorderStyle);
    case FormUpdateBorderIcons:
        return setByte(m_borderIcons, u.BorderIcons);
    default:
        AssertFailed("Bad form update");
    }
}

// Runs in three passes: check all kinds, write all values, fire the events. Values go in from last
// to first but events fire from first to last, so with two captions "A" and "B" in one batch the
// form ends up with "A". Both events fire if each was a change when written, and both handlers
// then see "A".
void TRixForm::ApplyUpdates(const TFormUpdate* updates, int32_t count) {
    Assert(updates != nullptr && count >= 1, "Empty form update");
    // A malformed batch is refused whole, so that no half of it is in the state.
    for (int32_t i = 0; i < count; ++i)
        Assert(updates[i].Kind != FormUpdateCapture && updates[i].Kind <= FormUpdateBorderIcons,
               "Bad form update");
    // Up to 16 results fit on the stack; only a batch of 17 or more allocates.
    constexpr int32_t kSmallBatch = 16;
    bool smallChanged[kSmallBatch];
    std::unique_ptr<bool[]> largeChanged;
    bool* changed = smallChanged;
    if (count > kSmallBatch) {
        largeChanged.reset(new bool[static_cast<size_t>(count)]);
        changed = largeChanged.get();
    }
    // Last to first, so that a batch [size, position] lays the size onto the new position;
    // every value is in place before any handler runs.
    for (int32_t i = count - 1; i >= 0; --i)
        changed[i] = ApplyOne(updates[i]);
    // Looked at before each event. Once a handler has freed the form, the rest of the batch fires
    // nothing; the loop itself uses only locals and the caller's array until then.
    const std::shared_ptr<bool> alive = m_alive;
    for (int32_t i = 0; i < count && *alive; ++i)
        if (changed[i])
            FireStateEvent(updates[i].Kind);
}

void TRixForm::SetBounds(const TRect& rect) {
    if (m_controller->SetBounds(rect))
        return;
    // Reached when the controller did not handle the change. From {90, 80, 310, 210} to {10, 20,
    // 110, 70} the batch is size 100 x 50 and position (10, 20): the position is written first,
    // giving {10, 20, 230, 150}, then the size, giving the wanted rectangle. The size event still
    // fires first.
    TRect r = rect;
    AdjustBounds(r);
    TFormUpdate batch[2] = {FormSizeUpdate(r.Right - r.Left, r.Bottom - r.Top),
                            FormPositionUpdate(r.Left, r.Top)};
    ApplyUpdates(batch, 2);
}

void TRixForm::SetBoundsXYWH(int32_t left, int32_t top, int32_t width, int32_t height) {
    SetBounds({left, top, left + width, top + height});
}

// This and the setters below share one pattern: a controller that answers true has taken over the
// change, and the form's own state is then not written here.
void TRixForm::SetCaption(const WideString& caption) {
    if (!m_controller->SetCaption(caption))
        ApplySingle(FormCaptionUpdate(caption));
}

void TRixForm::SetCursor(int32_t cursor) {
    if (!m_controller->SetCursor(cursor))
        ApplySingle(FormCursorUpdate(cursor));
}

// The number in this and the other SetStateFlag names is the update kind it applies: 5, 8, 9 and
// 10.
void TRixForm::SetStateFlag5(uint8_t visible) {
    if (!m_controller->SetVisible(visible))
        ApplySingle(FormByteUpdate(FormUpdateVisible, visible));
}

void TRixForm::SetStateFlag8(uint8_t unowned) {
    if (!m_controller->SetStateFlag8(unowned))
        ApplySingle(FormByteUpdate(FormUpdateUnowned, unowned));
}

void TRixForm::SetStateFlag9(uint8_t stayOnTop) {
    if (!m_controller->SetStateFlag9(stayOnTop))
        ApplySingle(FormByteUpdate(FormUpdateStayOnTop, stayOnTop));
}

void TRixForm::SetStateFlag10(uint8_t windowState) {
    if (!m_controller->SetStateFlag10(windowState))
        ApplySingle(FormByteUpdate(FormUpdateWindowState, windowState));
}

void TRixForm::SetBorderStyle(uint8_t style) {
    if (!m_controller->SetBorderStyle(style))
        ApplySingle(FormByteUpdate(FormUpdateBorderStyle, style));
}

void TRixForm::SetBorderIcons(uint8_t icons) {
    if (!m_controller->SetBorderIcons(icons))
        ApplySingle(FormByteUpdate(FormUpdateBorderIcons, icons));
}

// Asked of the controller on each call, as are the client rectangle and the two conversions; the
// form keeps no copy that could grow stale.
bool TRixForm::HasCapture() {
    return m_controller->HasCapture();
}

TRect TRixForm::GetClientRect() {
    TRect r;
    m_controller->GetClientRect(r);
    return r;
}

TPoint TRixForm::ScreenToClient(TPoint point) {
    return m_controller->ScreenToClient(point);
}

TPoint TRixForm::ClientToScreen(TPoint point) {
    return m_controller->ClientToScreen(point);
}

void TRixForm::Close() {
    // Must stay the last statement: the controller may have freed the form when it returns.
    m_controller->Close();
}

// ---- TFormController --------------------------------------------------------------------

TFormController::TFormController(TRixForm* form) : m_form(form) {
    // The form is still in its own constructor when its factory runs, so only the pointer is kept
    // here and nothing is asked of the form.
    Assert(form != nullptr, "Form controller without a form");
}

void TFormController::ApplyUpdates(const TFormUpdate* updates, int32_t count) {
    m_form->ApplyUpdates(updates, count);
}

// Fires the event without changing any state. The capture kind has to come this way, since
// ApplyUpdates refuses it.
void TFormController::FireFormState(uint8_t kind) {
    m_form->FireStateEvent(kind);
}
