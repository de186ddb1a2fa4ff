// The USB-serial driver operations the link uses, with the results it relies
// on: status 0 means done. One backend is linked into each program: Linux's
// ftdi_sio tty, libftdi1, or the virtual FT232 of the virtual hub.
#pragma once

#include <cstdint>

inline constexpr uint32_t UsbOk = 0;
// Returned by any operation once the converter is gone (unplugged, its handle
// dead): tty EIO, ENODEV or ENXIO, D2XX FT_IO_ERROR, FT_DEVICE_NOT_FOUND or
// FT_INVALID_HANDLE, a libusb error. It is never "CTS low" or "queue empty":
// the link ends the program on it instead of waiting for a line that is gone.
inline constexpr uint32_t UsbLinkLost = 0x100;
// Bit of the modem-status word that stands for the hub's CTS.
inline constexpr uint32_t ModemStatusCts = 0x10;
inline constexpr uint32_t PurgeReceive = 1;
inline constexpr uint32_t PurgeTransmit = 2;

uint32_t UsbOpen(int index, int* handle);
uint32_t UsbSetBaudRate(int handle, uint32_t baud);
uint32_t UsbSetDataCharacteristics(int handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
uint32_t UsbPurge(int handle, uint32_t mask);
uint32_t UsbSetRts(int handle);
uint32_t UsbClrRts(int handle);
uint32_t UsbGetModemStatus(int handle, uint32_t* status);
// Waits for CTS to rise without spinning on the modem status: the driver's
// modem-status change wakes it (ftdi_sio's TIOCMIWAIT, D2XX's modem-status
// event; libftdi, which has none, asks once a latency period). Returns with
// *status the modem status as it ended: CTS up, or still low once timeoutNs
// passed or a signal or an asked end woke it early. The link's wait for CTS
// calls it again until its own bound; a converter that is gone answers
// UsbLinkLost as every call does.
uint32_t UsbWaitCts(int handle, uint32_t* status, uint64_t timeoutNs);
uint32_t UsbGetStatus(int handle, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus);
uint32_t UsbRead(int handle, void* buffer, uint32_t count, uint32_t* got);
uint32_t UsbWrite(int handle, const void* buffer, uint32_t count, uint32_t* written);
uint32_t UsbClose(int handle);
// Returns once every byte handed to UsbWrite has left the PC for the chip,
// and the chip still answers; UsbLinkLost when the converter went first. A
// driver that buffers writes (a tty) reports a write done before its bytes
// are out, so a file change that records a Frame as sent waits for this.
uint32_t UsbWaitSent(int handle);
// The chip's latency timer: how long it holds received bytes before it hands
// a packet of fewer than 62 to the host. The link sets 1 ms; at the chip's
// default 16 ms a reply arrives in pieces slower than the short settle delay.
// A backend that cannot set it says why through UsbAdvice.
uint32_t UsbSetLatencyTimer(int handle, uint8_t milliseconds);
// One line for the user, said after the terminal is given back: what went
// wrong with the converter and what fixes it; null when there is nothing to say.
const char* UsbAdvice();
// The close on an asked end (a signal, a console's control event), made where
// the program ends for it. On Linux that is an end point of the main thread,
// so the backends close in full there; on Windows it may be the control
// handler's thread.
void UsbCloseFromSignal(int handle);
