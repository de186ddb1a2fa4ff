// A converter as the kernel shows it, built in a folder of files: the USB
// device with its strings, its interfaces bound to a driver, the ftdi_sio
// port with latency_timer and its tty's device number, the bus and class
// links, and the /dev names udev makes. The backend tests read it through
// the backend's folders; the rig lays it over /sys and /dev.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace rig {

struct Chip {
  std::string UsbName = "1-2";  // bus, then the port path
  std::string Vendor = "0403";
  std::string Product = "6001";
  std::string Serial = "A50285BI";
  std::string Manufacturer = "FTDI";
  std::string ProductName = "FT232R USB UART";
};

// The hub's kind of converter, at a USB port of its own with its serial.
inline Chip Ft232(const std::string& usbName, const std::string& serial) {
  Chip chip;
  chip.UsbName = usbName;
  chip.Serial = serial;
  return chip;
}

// A dual-port FTDI chip, which ftdi_sio drives too but which is no FT232.
inline Chip Ft2232(const std::string& usbName) {
  Chip chip;
  chip.UsbName = usbName;
  chip.Product = "6010";
  chip.ProductName = "Dual RS232-HS";
  chip.Serial = "FT2232X";
  return chip;
}

// The whole of a file, "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SysfsTree {
 public:
  // root/sys stands for /sys, root/dev for /dev.
  explicit SysfsTree(std::string root) : root_(std::move(root)) {
    for (const char* folder : {"sys/bus/usb-serial/drivers/ftdi_sio", "sys/bus/usb-serial/devices",
                               "sys/bus/usb/devices", "sys/bus/usb/drivers/ftdi_sio", "sys/bus/usb/drivers/usbfs",
                               "sys/class/tty", "dev/serial/by-id", "dev/serial/by-path"})
      MakeFolders(root_ + "/" + folder);
  }
  std::string Sys() const { return root_ + "/sys"; }
  std::string Dev() const { return root_ + "/dev"; }

  // The chip's interface `interface` as ftdi_sio drives it, with ttyUSB<n>
  // standing for the tty at ttyPath (its device number is that tty's). An
  // empty byId or byPath makes no such /dev/serial name.
  void AddPort(const Chip& chip, int interface, int n, const std::string& ttyPath, const std::string& byId = "",
               const std::string& byPath = "") {
    std::string face = AddInterface(chip, interface, "ftdi_sio");
    std::string name = "ttyUSB" + std::to_string(n);
    std::string port = face + "/" + name;
    MakeFolders(port + "/tty/" + name);
    WriteFile(port + "/latency_timer", "16\n");
    WriteFile(port + "/port_number", "0\n");
    struct stat st {};
    if (stat(ttyPath.c_str(), &st) == 0)
      WriteFile(port + "/tty/" + name + "/dev",
                std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n");
    std::string inSys = Relative(port);
    Link("../../../../" + inSys, Sys() + "/bus/usb-serial/drivers/ftdi_sio/" + name);
    Link("../../../../" + inSys, Sys() + "/bus/usb-serial/devices/" + name);
    Link("../../" + inSys + "/tty/" + name, Sys() + "/class/tty/" + name);
    Link(ttyPath, Dev() + "/" + name);
    if (!byId.empty()) Link("../../" + name, Dev() + "/serial/by-id/" + byId);
    if (!byPath.empty()) Link("../../" + name, Dev() + "/serial/by-path/" + byPath);
  }
  // A chip on the bus whose interface 0 is bound to another driver ("usbfs"
  // as brltty leaves it, "" for none): no ttyUSB.
  void AddHeldChip(const Chip& chip, const std::string& driver) { AddInterface(chip, 0, driver); }

  std::string PortFolder(const Chip& chip, int interface, int n) const {
    return DeviceFolder(chip) + "/" + chip.UsbName + ":1." + std::to_string(interface) + "/ttyUSB" +
           std::to_string(n);
  }
  std::string LatencyTimer(const Chip& chip, int n) const { return PortFolder(chip, 0, n) + "/latency_timer"; }

  static void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static void MakeFolders(const std::string& path) {
    std::string made;
    for (size_t at = 0; at != std::string::npos;) {
      size_t next = path.find('/', at + 1);
      made = path.substr(0, next);
      mkdir(made.c_str(), 0755);
      at = next;
    }
  }

 private:
  std::string DeviceFolder(const Chip& chip) const {
    return Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/" + chip.UsbName;
  }
  std::string Relative(const std::string& inSys) const { return inSys.substr(Sys().size() + 1); }
  static void Link(const std::string& target, const std::string& at) {
    unlink(at.c_str());
    if (symlink(target.c_str(), at.c_str()) != 0) std::abort();
  }
  std::string AddInterface(const Chip& chip, int interface, const std::string& driver) {
    std::string device = DeviceFolder(chip);
    MakeFolders(device);
    WriteFile(device + "/idVendor", chip.Vendor + "\n");
    WriteFile(device + "/idProduct", chip.Product + "\n");
    WriteFile(device + "/serial", chip.Serial + "\n");
    WriteFile(device + "/manufacturer", chip.Manufacturer + "\n");
    WriteFile(device + "/product", chip.ProductName + "\n");
    Link("../../../" + Relative(device), Sys() + "/bus/usb/devices/" + chip.UsbName);
    std::string faceName = chip.UsbName + ":1." + std::to_string(interface);
    std::string face = device + "/" + faceName;
    MakeFolders(face);
    WriteFile(face + "/bInterfaceNumber", "0" + std::to_string(interface) + "\n");
    if (!driver.empty()) {
      MakeFolders(Sys() + "/bus/usb/drivers/" + driver);
      // From .../usb1/1-2/1-2:1.0 up to /sys: the folder depth of the device.
      std::string up;
      for (char c : Relative(face))
        if (c == '/') up += "../";
      Link("../" + up + "bus/usb/drivers/" + driver, face + "/driver");
    }
    Link("../../../" + Relative(face), Sys() + "/bus/usb/devices/" + faceName);
    return face;
  }
  std::string root_;
};

}  // namespace rig
