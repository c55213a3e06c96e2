// The main window's stored layout: the window's own settings and its
// controls in the order in which they are created, each with its place and
// size in client pixels, its caption and its settings. The window builds
// itself from this table; the control numbers are how the window, its
// handlers and the tests that drive it from outside name a control.
#pragma once

#include <array>

// Control numbers (a control's GWLP_ID), in the order of creation. The
// window and the timer are no controls; their numbers name them as the
// Sender of a handler.
enum TControlId : int {
  idForm = 100,
  idGauge1 = 101,
  idLabel2,
  idLabel3,
  idLabel4,
  idLenIn,
  idLenOut,
  idLabel1,
  idLabel5,
  idOutline1,
  idEdit1,
  idButExe,
  idMemoOut,
  idCheckBox1,
  idMemoIn,
  idMemoMsg,
  idCheckHexOut,
  idCheckHexIn,
  idBitBtn1,
  idTimer1 = 120,
};

enum class TControlKind { Gauge, Label, Outline, Edit, Button, Memo, CheckBox };
// The window's font (bold) or the panes' fixed-pitch font (regular).
enum class TFontKind { Window, Pane };

struct TControlLayout {
  const char* name;
  TControlId id;
  TControlKind kind;
  int left;
  int top;
  int width;
  int height;
  const char* caption;
  TFontKind font;
  bool wordWrap; // memos only
};

// The window's class name and client size; its caption in the stored
// layout is empty (FormCreate sets the title). The timer's interval is the
// rules' (core/MainForm.h).
inline constexpr char FormClassName[] = "TForm1";
inline constexpr int FormClientWidth = 591;
inline constexpr int FormClientHeight = 372;

inline constexpr std::array<TControlLayout, 18> FormControls{{
    {"Gauge1", idGauge1, TControlKind::Gauge, 432, 312, 153, 25, "", TFontKind::Window, false},
    {"Label2", idLabel2, TControlKind::Label, 176, 152, 57, 16, "DataOut", TFontKind::Window,
     false},
    {"Label3", idLabel3, TControlKind::Label, 176, 8, 53, 16, "Data IN", TFontKind::Window, false},
    {"Label4", idLabel4, TControlKind::Label, 10, 8, 137, 16,
     "Comand select box:", TFontKind::Window, false},
    {"LenIn", idLenIn, TControlKind::Label, 266, 8, 26, 16, "Len", TFontKind::Window, false},
    {"LenOut", idLenOut, TControlKind::Label, 266, 152, 26, 16, "Len", TFontKind::Window, false},
    {"Label1", idLabel1, TControlKind::Label, 432, 8, 77, 16, "Messages:", TFontKind::Window,
     false},
    {"Label5", idLabel5, TControlKind::Label, 10, 320, 261, 16,
     "Comand String to send to ZaziRedoer:", TFontKind::Window, false},
    {"Outline1", idOutline1, TControlKind::Outline, 10, 24, 159, 289, "", TFontKind::Window, false},
    {"Edit1", idEdit1, TControlKind::Edit, 10, 344, 415, 24, "", TFontKind::Window, false},
    {"ButExe", idButExe, TControlKind::Button, 432, 344, 81, 25, "Execute", TFontKind::Window,
     false},
    {"MemoOut", idMemoOut, TControlKind::Memo, 176, 168, 249, 145, "", TFontKind::Pane, false},
    {"CheckBox1", idCheckBox1, TControlKind::CheckBox, 312, 322, 111, 17, "Rpt. Exec.",
     TFontKind::Window, false},
    {"MemoIn", idMemoIn, TControlKind::Memo, 176, 24, 249, 117, "", TFontKind::Pane, true},
    {"MemoMsg", idMemoMsg, TControlKind::Memo, 432, 24, 153, 273, "", TFontKind::Window, false},
    {"CheckHexOut", idCheckHexOut, TControlKind::CheckBox, 374, 150, 51, 17, "hex",
     TFontKind::Window, false},
    {"CheckHexIn", idCheckHexIn, TControlKind::CheckBox, 374, 6, 51, 17, "hex", TFontKind::Window,
     false},
    {"BitBtn1", idBitBtn1, TControlKind::Button, 520, 344, 65, 25, "Config", TFontKind::Window,
     false},
}};

// Keyboard focus order: Tab moves forward through it, Shift+Tab back.
inline constexpr std::array<TControlId, 10> FormTabOrder{
    idOutline1, idEdit1,   idButExe,      idMemoOut,    idCheckBox1,
    idMemoIn,   idMemoMsg, idCheckHexOut, idCheckHexIn, idBitBtn1};
