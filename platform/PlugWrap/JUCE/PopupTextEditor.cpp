/*
 * Runs a text edit over a screen rectangle and hands its outcome to a listener. showOverWithText
 * fills and shows the JUCE editor and sets fEditing; the JUCE callbacks then pass changes on, and
 * Return, Escape or a focus loss tells the listener first and ends in finishEdit, which clears the
 * flag. The global mode flag is read at construction, at show and at finish, so it must keep one
 * value for the object's life: an editor built in modal mode has no parent to appear in as a
 * child.
 */
#include "platform/PlugWrap/JUCE/PopupTextEditor.h"

#include "platform/common/LogUtils.h"

PopupTextEditor::TextEditorModal::TextEditorModal(const juce::String& name) : juce::TextEditor(name, 0) {}

void PopupTextEditor::TextEditorModal::inputAttemptWhenModal()
{
    if (!gPopupTextEditor_openModalWindow)
        return;
    returnPressed();
    // False also counts an editor that has another modal component above it.
    if (isCurrentlyModal(false))
        exitModalState(0);
}

PopupTextEditor::PopupTextEditor(const juce::String& name, PopupTextEditorListener* listener)
    : fName(name), fListener(listener), fEditor(std::make_unique<TextEditorModal>(name))
{
    jassert(fListener != nullptr);
    jassert(fEditor != nullptr);
    fEditor->addListener(this);
    if (!gPopupTextEditor_openModalWindow) {
        if (auto* parent = dynamic_cast<juce::Component*>(fListener))
            parent->addChildComponent(fEditor.get());
    }
}

PopupTextEditor::~PopupTextEditor()
{
    if (fEditor != nullptr) {
        // The listener hears of an open edit while the editor still exists to give its text.
        if (fEditing && fListener != nullptr)
            fListener->textEditAccepted(this, fEditor->getText());
        fEditor->removeListener(this);
        fEditor.reset();
    }
}

void PopupTextEditor::traceState(const char* signature) const
{
    if (!(gLogUtilsTraceInfo || gLogUtilsTraceVerbose))
        return;
    if (fEditor->getPasswordCharacter() == 0)
        QIM::trace(QIM::DEBUG, "%s: %ls", signature, fEditor->getText().toWideCharPointer());
    else
        QIM::trace(QIM::DEBUG, "%s", signature);
    QIM::trace(QIM::INFO, "Focus: %p", static_cast<void*>(juce::Component::getCurrentlyFocusedComponent()));
}

void PopupTextEditor::showOverWithText(int x, int y, int width, int height, const juce::String& text, bool multiLine,
                                       wchar_t passwordChar)
{
    fEditor->setMultiLine(multiLine, true);
    fEditor->setPasswordCharacter(static_cast<juce::juce_wchar>(passwordChar));
    // False suppresses the change message, so the starting text is not reported as typed.
    fEditor->setText(text, false);
    fEditor->getTextValue();
    fEditor->setWantsKeyboardFocus(true);
    fEditor->setAlwaysOnTop(true);
    traceState(__PRETTY_FUNCTION__);

    if (gPopupTextEditor_openModalWindow) {
        fEditor->setBounds(x, y, width, height);
    } else {
        const auto* parent = fEditor->getParentComponent();
        const int px = parent != nullptr ? parent->getScreenX() : 0;
        const int py = parent != nullptr ? parent->getScreenY() : 0;
        // A child's bounds are relative to its parent: screen x 500 over a parent at 420 gives 80.
        fEditor->setBounds(x - px, y - py, width, height);
    }
    fEditor->setHighlightedRegion({0, fEditor->getText().length()});
    if (gPopupTextEditor_openModalWindow)
        fEditor->addToDesktop(juce::ComponentPeer::windowIsTemporary);

    // The constructor has added this listener already; JUCE's listener list holds it once, so
    // callbacks do not double.
    fEditor->addListener(this);
    fEditor->setVisible(true);
    if (width > 0)
        fEditor->grabKeyboardFocus();
    // Must come before the modal loop, which returns only after the edit; set later, the flag
    // would stay true with no edit open.
    fEditing = true;

    // A width of 0 shows the editor without taking focus or blocking.
    if (gPopupTextEditor_openModalWindow && width != 0)
        fEditor->runModalLoop();
}

void PopupTextEditor::textEditorTextChanged(juce::TextEditor&)
{
    traceState(__PRETTY_FUNCTION__);
    if (!fEditing)
        return;
    juce::String text = fEditor->getText();
    if (fUpperCase) {
        text = text.toUpperCase();
        // Replaced without a change message, so this callback is not triggered again by its own
        // edit.
        fEditor->setText(text, false);
    }
    fListener->textChanged(this, text);
}

void PopupTextEditor::finishEdit()
{
    // Lets the runModalLoop call in showOverWithText return.
    if (gPopupTextEditor_openModalWindow)
        fEditor->exitModalState(0);
    fEditor->setVisible(false);
    fEditing = false;
}

void PopupTextEditor::textEditorReturnKeyPressed(juce::TextEditor&)
{
    traceState(__PRETTY_FUNCTION__);
    jassert(fListener != nullptr);
    if (fListener != nullptr)
        fListener->textEditAccepted(this, fEditor->getText());
    finishEdit();
}

void PopupTextEditor::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    traceState(__PRETTY_FUNCTION__);
    jassert(fListener != nullptr);
    if (fListener != nullptr)
        fListener->textEditRejected(this);
    finishEdit();
}

void PopupTextEditor::textEditorFocusLost(juce::TextEditor&)
{
    traceState(__PRETTY_FUNCTION__);
    // After Return or Escape the edit is already closed, so a focus loss arriving later must not
    // report the text a second time.
    if (!fEditing)
        return;
    fListener->textEditAccepted(this, fEditor->getText());
    finishEdit();
}
