#pragma once
// The pop-up text editor the editor component puts over a rectangle of the software-drawn GUI so that the user can
// type a value. It reports every change, the accepted text (Return, focus lost, a click outside a modal pop-up)
// and a rejection (Escape) to its listener. It lives as an invisible child of the listener's component, or, when
// gPopupTextEditor_openModalWindow is set, as a modal window of its own. Owned by the editor component; message
// thread only.

#include "platform/PlugWrap/JUCE/PopupTextEditorMode.h"

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class PopupTextEditor;

// Implemented by the editor component.
class PopupTextEditorListener
{
public:
    virtual ~PopupTextEditorListener() = default;
    virtual void textChanged(PopupTextEditor* editor, const juce::String& text) = 0;
    virtual void textEditAccepted(PopupTextEditor* editor, const juce::String& text) = 0;
    virtual void textEditRejected(PopupTextEditor* editor) = 0;
};

class PopupTextEditor : public juce::TextEditor::Listener, public juce::ComponentListener
{
public:
    // The JUCE text editor; a click outside it while it runs modally accepts the text.
    class TextEditorModal : public juce::TextEditor
    {
    public:
        explicit TextEditorModal(const juce::String& name);
        void inputAttemptWhenModal() override;
    };

    // listener must not be null; in child mode it is the component the text editor is added to.
    PopupTextEditor(const juce::String& name, PopupTextEditorListener* listener);
    // Reports the current text as accepted when an edit is open.
    ~PopupTextEditor() override;
    PopupTextEditor(const PopupTextEditor&) = delete;
    PopupTextEditor& operator=(const PopupTextEditor&) = delete;

    // x and y are screen coordinates. Modal mode with a width blocks in a nested message loop until the edit ends.
    void showOverWithText(int x, int y, int width, int height, const juce::String& text, bool multiLine,
                          wchar_t passwordChar);

    void setUpperCase(bool upperCase) { fUpperCase = upperCase; }
    bool isEditing() const { return fEditing; }
    // The JUCE text editor, for its input restrictions, visibility and bounds.
    TextEditorModal* getTextEditor() const { return fEditor.get(); }

    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;

private:
    // The signature line with the current text (none while a password character is set) and the focused component.
    void traceState(const char* signature) const;
    // Ends the edit after Return, Escape or focus lost: leaves the modal loop, hides the text editor.
    void finishEdit();

    juce::String fName;
    PopupTextEditorListener* fListener;
    std::unique_ptr<TextEditorModal> fEditor;
    bool fEditing = false;
    bool fUpperCase = false;
};
