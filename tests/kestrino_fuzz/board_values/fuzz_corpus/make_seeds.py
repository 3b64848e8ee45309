#!/usr/bin/env python3
# Writes the seeds of the board texts' fuzz target into this folder: byte 0
# chooses the readers (bit 0 temperature, 1 charge current, 2 OTG, 3 headset,
# 4 mount table, 5 rtc, 6 SIM; bits 6-7 also pick the rtc sub-command), then
# the texts separated by 0xFF bytes as the simulated board holds them.
import os

here = os.path.dirname(os.path.abspath(__file__))


def seed(mask, temp=b"300\n", current=b"60\n", fgu=b"100\n", otg=b"1\n", status=b"high\n",
         headset=b"1\n", mounts=b"/dev/block/vold/179:65 /mnt/media_rw/vrek_sd vfat rw 0 0\n",
         rtc=b"rtc_time\t: 10:15:58\nrtc_date\t: 2026-12-21\n", sim=b"\0\r\n+EUICC: 0\r\nOK"):
    return bytes([mask]) + b"\xff".join([temp, current, fgu, otg, status, headset, mounts, rtc, sim])


seeds = {
    "seed-all": seed(0x7F),
    "seed-cold": seed(0x01, temp=b"-250"),
    "seed-hot": seed(0x01, temp=b"771\n"),
    "seed-low-current": seed(0x02, current=b"50\n", fgu=b"0\n"),
    "seed-no-otg": seed(0x04, otg=b"0\n", status=b"low\n"),
    "seed-no-card": seed(0x10, mounts=b"rootfs / rootfs ro 0 0\ntmpfs /dev tmpfs rw 0 0\n"),
    "seed-rtc-runs": seed(0x60),
    "seed-rtc-read": seed(0xA0, rtc=b"rtc_time:12:34:56"),
    "seed-sim-bad": seed(0x40, sim=b"\0+EUICC: 1"),
    "seed-sim-fails": seed(0x40, sim=b"\x01"),
}
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
