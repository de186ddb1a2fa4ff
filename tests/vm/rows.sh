# The rows, each a behaviour seen through the kernel's own ftdi_sio, usbcore,
# udev and libusb. Sourced by guest.sh inside the virtual machine.
PASS() { echo "PASS: $*"; }
FAIL() { echo "FAIL: $*"; }
echo "INFO: kernel $(uname -r), $(nproc) CPUs"
cd /tmp
$NS_BUILD/netsetup-usbip-ft232r --ready /tmp/ready --log /vmout/device.log &
dev=$!
for i in $(seq 100); do [ -e /dev/ttyUSB0 ] && break; sleep 0.1; done
udevadm settle -t 10
ls -l /dev/ttyUSB0 && PASS "ttyUSB0 appears" || FAIL "ttyUSB0 appears"
cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer
$NS_BUILD/netsetup-vm-port tiocmget /dev/ttyUSB0 200 | sed 's/^/MEASURE: /'
kill $dev; wait $dev
cat /vmout/device.log | tail -5
