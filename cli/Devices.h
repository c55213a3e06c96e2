// The device choices as dulmo devices and dulmo select print them.
#pragma once

class TOutput;
class TSmartCard;

// The choices as the Config menu shows them when it opens: the component
// asks the server for the current device and mode first. The COM ports are
// left out: they are searched, not selected.
void PrintDeviceChoices(TOutput& out, TSmartCard& card);
