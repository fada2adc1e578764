# The runtime libraries and standard modules that cores may import. Nothing calls _deps: the build
# compiles this function into the launcher module, and the installation carries every module that
# it names, so that a core, including one that arrives later as a pack, finds them.


def _deps():
    import webview, cv2, numpy, pi_heif
    from PIL import (Image, ImageOps, ImageDraw, ImageFont, ImageFilter, ImageEnhance, ImageChops,
                     ImageStat, ImageColor, ImageSequence, ExifTags, TiffTags)
    import time, math, subprocess, base64, io, random, datetime, threading, tempfile, uuid, ctypes, webbrowser
    import urllib.request, urllib.parse, urllib.error, http.client, ssl, socket, select, selectors
    import concurrent.futures, queue, collections, itertools, functools, operator, bisect, heapq
    import struct, array, copy, pickle, zlib, gzip, bz2, lzma, zipfile, tarfile, binascii, secrets, hmac
    import statistics, fractions, decimal, string, textwrap, unicodedata, difflib, pprint, locale, calendar
    import glob, fnmatch, pathlib, shlex, signal, logging, typing, dataclasses, enum, contextlib, weakref, inspect
    try:
        import winreg, msvcrt
    except ImportError:
        pass
    import csv, sqlite3, wave, colorsys, plistlib, mimetypes, html, xml.etree.ElementTree, email, importlib
