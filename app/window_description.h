// The one description of MainWindow that both front ends render: caption, size, the five
// controls in their stacking order, and the two captions of 按钮1.
#pragma once

#include <span>

// What a control is; each front end renders a kind with its platform's own control.
enum class ControlKind { Label, PushButton, EditBox };

// A control's identity. On Windows it is also the control ID that WM_COMMAND and GetDlgItem see.
enum class ControlId : int {
    Label1 = 101,   // 标签1
    Label2 = 102,   // 标签2
    Label3 = 103,   // 标签3
    Button1 = 201,  // 按钮1
    Edit1 = 301,    // 编辑框1
};

// Pixels, in client coordinates of MainWindow.
struct ControlRect {
    int left;
    int top;
    int width;
    int height;
};

struct ControlDescription {
    ControlId id;
    const char* name;  // UTF-8, the name the program's documents and test reports use
    ControlKind kind;
    ControlRect rect;
    const char* text;  // the initial text, code page 936
    bool tab_stop;
    int tab_position;  // orders the tab stops; on a tie the lower one in the stacking order wins
};

struct WindowDescription {
    const char* caption;  // code page 936
    // The whole window rectangle, frame and caption bar included, whatever the frame metrics.
    int outer_width;
    int outer_height;
    std::span<const ControlDescription> controls;  // stacking order, topmost first
};

// 按钮1's caption names what the next click does. Code page 936.
inline constexpr char kStartCaption[] = "\xC6\xF4\xB6\xAF";  // 启动
inline constexpr char kStopCaption[] = "\xCD\xA3\xD6\xB9";   // 停止

inline constexpr ControlDescription kMainWindowControls[] = {
    // 本机时钟与网络时间同步: the credit line
    {ControlId::Label3,
     "标签3",
     ControlKind::Label,
     {32, 104, 144, 24},
     "\xB1\xBE\xBB\xFA\xCA\xB1\xD6\xD3\xD3\xEB\xCD\xF8\xC2\xE7\xCA\xB1\xBC\xE4\xCD\xAC\xB2\xBD",
     false,
     0},
    // 1秒=1000毫秒
    {ControlId::Label2,
     "标签2",
     ControlKind::Label,
     {24, 72, 168, 24},
     "1\xC3\xEB=1000\xBA\xC1\xC3\xEB",
     false,
     0},
    // Covers the two bottom rows of 标签1, being above it.
    {ControlId::Button1,
     "按钮1",
     ControlKind::PushButton,
     {104, 30, 56, 26},
     kStartCaption,
     true,
     0},
    {ControlId::Edit1, "编辑框1", ControlKind::EditBox, {24, 33, 72, 21}, "800", true, 0},
    // 自动校准时间 单位(毫秒)
    {ControlId::Label1,
     "标签1",
     ControlKind::Label,
     {24, 8, 144, 24},
     "\xD7\xD4\xB6\xAF\xD0\xA3\xD7\xBC\xCA\xB1\xBC\xE4 \xB5\xA5\xCE\xBB(\xBA\xC1\xC3\xEB)",
     false,
     0},
};

inline constexpr WindowDescription kMainWindowDescription{"Tockmere", 222, 169,
                                                          kMainWindowControls};

// The described control with this identity; every ControlId has one (checked below).
constexpr const ControlDescription& DescribedControl(ControlId id) {
    const ControlDescription* found = &kMainWindowControls[0];
    for (const ControlDescription& control : kMainWindowControls) {
        if (control.id == id)
            found = &control;
    }
    return *found;
}

static_assert(DescribedControl(ControlId::Label1).id == ControlId::Label1 &&
              DescribedControl(ControlId::Label2).id == ControlId::Label2 &&
              DescribedControl(ControlId::Label3).id == ControlId::Label3 &&
              DescribedControl(ControlId::Button1).id == ControlId::Button1 &&
              DescribedControl(ControlId::Edit1).id == ControlId::Edit1);
