#!/usr/bin/env python3
# Writes starting inputs of the request fuzz target into fuzz_corpus: one
# request per sub-command of the audio (10, 11), FM (13), Bluetooth (15),
# Wi-Fi (16), sensor (21) and GNSS (22) commands, and the display's colour
# sequence and timed board checks that run in the target, as the PC tool
# frames them (4 unused bytes, the frame length, type 0x38, the command id,
# data).
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")


def request(cmd, *data):
    frame = 8 + len(data)
    return bytes(4) + frame.to_bytes(2, "little") + bytes([0x38, cmd]) + bytes(data)


def freq(f):
    return (f >> 16) & 0xFF, (f >> 8) & 0xFF, f & 0xFF


SEEDS = {
    "audio_in_loopback_start": request(10, 0x10, 1, 0, 0),
    "audio_in_loopback_stop": request(10, 0x10, 1),
    "audio_in_operator_loop": request(10, 0x20, 1, 1, 0),
    "audio_in_record_start": request(10, 0, 1, 0),
    "audio_in_record_open": request(10, 0, 2, 0),
    "audio_in_record_chunk0": request(10, 0, 3, 0),
    "audio_in_record_chunk3": request(10, 0, 3, 3),
    "audio_in_record_stop": request(10, 0, 4, 0),
    "audio_in_step9": request(10, 0, 9, 0),
    "audio_out_play_samples": request(11, 0, 2, 1, 0xAB, 0xCD, 0),
    "audio_out_play_builtin": request(11, 0, 1, 0),
    "audio_out_stop": request(11, 1, 3),
    "audio_out_operator": request(11, 0x20, 0),
    "audio_out_step0": request(11, 0, 0),
    "fm_play_875": request(13, 1, *freq(875)),
    "fm_play_1017": request(13, 1, *freq(1017)),
    "fm_play_100": request(13, 1, *freq(100)),
    "fm_play_1081": request(13, 1, *freq(1081)),
    "fm_close": request(13, 2),
    "fm_seek_check": request(13, 0x20),
    "fm_other": request(13, 5),
    "bt_open": request(15, 1),
    "bt_inquire": request(15, 2),
    "bt_first": request(15, 3),
    "bt_close": request(15, 4),
    "bt_first_rssi": request(15, 5),
    "bt_other": request(15, 6),
    "wifi_open": request(16, 1),
    "wifi_scan": request(16, 2),
    "wifi_table": request(16, 3),
    "wifi_close": request(16, 4),
    "wifi_table_levels": request(16, 5),
    "wifi_other": request(16, 0),
    "sensor_check_accel": request(21, 0x20, 1, 1),
    "sensor_check_light": request(21, 0x20, 2, 1),
    "sensor_check_pressure": request(21, 0x20, 5, 1),
    "sensor_switch_accel": request(21, 1),
    "sensor_switch_proximity": request(21, 8),
    "sensor_switch_orientation": request(21, 3),
    "gnss_open": request(22, 1),
    "gnss_start": request(22, 2),
    "gnss_count": request(22, 3),
    "gnss_close": request(22, 4),
    "gnss_signals": request(22, 5),
    "gnss_other": request(22, 6),
    "lcd_colour_sequence": request(2, 0x11),
    "lkbv_check_key_light": request(12, 0x20, 1),
    "lkbv_check_vibrator": request(12, 0x20, 3),
    "lkbv_check_touch_grid": request(12, 0x20, 7),
    "lkbv_check_rgb": request(12, 0x20, 9),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
