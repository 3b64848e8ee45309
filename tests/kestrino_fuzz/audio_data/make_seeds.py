#!/usr/bin/env python3
# Writes the audio data target's starting inputs into fuzz_corpus: the
# requests of the audio scenarios (loop-back, recording in four chunks,
# playback of given samples and of the built-in sound, the operator
# checks), with each pipe scene and with and without a recording.
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fuzz_corpus")

NO_RECORDING = 0x80


def req(cmd, data):
    data = bytes(data)
    return bytes([cmd & 1]) + len(data).to_bytes(2, "little") + data


def IN(*data):
    return req(10, data)


def OUT_(*data):
    return req(11, data)


def seed(scene, recording, *requests):
    rec = recording if recording is not None else b""
    flags = scene | (NO_RECORDING if recording is None else 0)
    return bytes([flags]) + len(rec).to_bytes(2, "little") + rec + b"".join(requests)


def recording(n):
    return bytes((i * 7 + n) & 0xFF for i in range(1600 * n))


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "loopback": seed(0, None, IN(0x10, 1, 0, 0), IN(0x10, 2, 2, 0), IN(0x10, 3, 0xFF, 0),
                         IN(0x10, 1)),
        "record_four_chunks": seed(0, recording(1), IN(0, 1, 0), IN(0, 2, 0), IN(0, 3, 0),
                                   IN(0, 3, 1), IN(0, 3, 2), IN(0, 3, 3), IN(0, 3, 4), IN(0, 4, 0)),
        "record_twice_short": seed(0, recording(1)[:2000], IN(2, 1, 0), IN(0, 3, 0), IN(0, 3, 0),
                                   IN(0, 3, 1)),
        "record_missing": seed(1, None, IN(0, 2, 0), IN(0, 3, 1), IN(0, 3, 0), IN(7, 1, 0),
                               IN(0, 9, 0)),
        "play_samples": seed(0, None, OUT_(0, 2, 1, 0xAB, 0xCD, 0), OUT_(1, 2, 0, 0),
                             OUT_(0, 2, 0), OUT_(0, 2), OUT_(2, 2, 0xFF, 0x5A, 0)),
        "play_long": seed(0, None, OUT_(*([0, 2, 1] + [i & 0xFF for i in range(460)] + [0])),
                          OUT_(*([1, 2, 0] + [0x11] * 454 + [0]))),
        "play_builtin_stop": seed(4, None, OUT_(9, 1, 1), OUT_(1, 3), OUT_(0, 0), OUT_(2, 1, 0xFF)),
        "operator_checks": seed(0, None, IN(0x20, 1, 1, 0), OUT_(0x20, 0), OUT_(0x20, 0xFF),
                                OUT_(0x20)),
        "full_pipe": seed(3, recording(1), IN(0, 1, 0), IN(0, 3, 0), OUT_(0, 1, 0), IN(0x10, 0, 1, 0)),
        "no_pipe": seed(2, recording(2), IN(1, 1), IN(0, 3, 0), IN(0, 3, 0), IN(0, 3, 3),
                        OUT_(0, 2, 1, 1, 2, 3, 0)),
        "empty_requests": seed(0, None, IN(), OUT_(), IN(0), OUT_(0x20), IN(0x20, 0, 0, 0, 0)),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
