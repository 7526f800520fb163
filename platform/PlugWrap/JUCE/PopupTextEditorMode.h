#pragma once
// Whether every pop-up text editor of the process opens as a modal window of its own (true) or as a child of the
// editor component (false). Set by the GUI window when it is constructed, read by the pop-up text editor; both on
// the message thread.

extern bool gPopupTextEditor_openModalWindow;
