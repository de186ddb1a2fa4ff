# The guest's second stage, run by the host's bash on the overlaid root: the
# mounts a system has, our udev rules where the packages put them, udevd,
# the test users; then the rows of rows.sh, and the guest powers off.
# Everything here runs inside the virtual machine only.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
source /vmout/env
# The checkout and its builds may lie under the host's /tmp (a clone made
# there, as CI's may be): the guest's own /tmp would hide them, so the
# host's /tmp stays reachable and each such folder is bound back in place.
held=()
for path in "$NS_BUILD" "$NS_FTDI_BUILD" "$NS_TESTS"; do
  case $path in /tmp/?*) held+=("/tmp/${path#/tmp/}") ;; esac
done
if [ ${#held[@]} -gt 0 ]; then
  mkdir -p /hosttmp
  mount --bind /tmp /hosttmp
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp
for path in ${held[@]+"${held[@]}"}; do
  top=${path#/tmp/}
  top=/tmp/${top%%/*}
  [ -d "$top" ] && continue
  mkdir -p "$top"
  mount --bind "/hosttmp/${top#/tmp/}" "$top"
done
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/lock /dev/pts /dev/shm
chmod 1777 /run/lock
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
ln -sf /proc/self/fd /dev/fd 2>/dev/null
hostname netsetup-vm
echo 1 > /proc/sys/kernel/printk_ratelimit 2>/dev/null

# The guest's own users: one in dialout, one in plugdev, one in neither.
echo 'nsdial:x:2001:2001::/tmp:/bin/bash' >> /etc/passwd
echo 'nsout:x:2002:2002::/tmp:/bin/bash' >> /etc/passwd
echo 'nsplug:x:2003:2003::/tmp:/bin/bash' >> /etc/passwd
echo 'nsdial:x:2001:' >> /etc/group
echo 'nsout:x:2002:' >> /etc/group
echo 'nsplug:x:2003:' >> /etc/group
sed -i 's/^dialout:x:20:.*/&,nsdial/; s/^dialout:x:20:,/dialout:x:20:/' /etc/group
sed -i 's/^plugdev:x:46:.*/&,nsplug/; s/^plugdev:x:46:,/plugdev:x:46:/' /etc/group

# udev with the host's rules and ours, installed as the packages install them
# (the tty package's and the libftdi package's; they match different devices).
mkdir -p /run/udev
udev_rules=/usr/lib/udev/rules.d
cp "$NS_TESTS/../../packaging/60-netsetup-tty.rules" "$NS_TESTS/../../packaging/69-netsetup-ftdi.rules" "$udev_rules/"
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle -t 20

source "$NS_TESTS/rows.sh"
echo "ROWS DONE"
sync
poweroff -f
