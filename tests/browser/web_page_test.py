#!/usr/bin/env python3
"""The web page in a real browser (headless Chromium driven by Selenium) against the
real server and the virtual drive: the page shows the served disk's listing and map,
follows the trace while the drive reads, serves an image when it is clicked (the drive's
next read of the header sector is the new disk's), takes an upload that can then be
served, and hands out an image byte for byte. A screenshot of the page is kept in the
artifacts folder. Exit 77 (skipped) where no browser or driver is there."""

import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
HEADER = 357 * 256  # the directory track's sector 0 in a 1541 image


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")


class Program:
    """A program in the background whose output lines are collected as they come."""

    def __init__(self, argv, cwd, with_input=False):
        self.process = subprocess.Popen(argv, cwd=cwd, text=True, bufsize=1,
                                        stdin=subprocess.PIPE if with_input else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def wait_for(self, pattern, timeout=15):
        """The first line from now on that matches, as a match."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            self.seen.append(line)
            found = re.search(pattern, line)
            if found:
                return found
        raise AssertionError("no line matching %r; seen:\n%s" % (pattern, "\n".join(self.seen[-40:])))

    def stop(self, timeout=10):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def read_sector(drive, track, sector):
    """The drive reads a sector: its 256 bytes, from the dump it prints."""
    drive.send("track %d %d" % (track, sector))
    drive.send("read")
    data = bytearray()
    for row in range(16):
        found = drive.wait_for(r"^%02X: ((?:[0-9A-F]{2} ){15}[0-9A-F]{2})" % (row * 16))
        data += bytes(int(b, 16) for b in found.group(1).split())
    return bytes(data)


def header_label(drive):
    """The disk name in the directory track's sector 0, as the drive reads it."""
    return read_sector(drive, 18, 0)[0x90:0xA0].split(b"\xa0")[0].decode("ascii")


def click(wait, selector):
    """Clicks the element once it is there; again when the page drew it anew meanwhile."""
    def clicked(browser):
        try:
            browser.find_element(By.CSS_SELECTOR, selector).click()
            return True
        except (NoSuchElementException, StaleElementReferenceException):
            return False
    wait.until(clicked)


def find_chromium(given):
    for candidate in [given, os.environ.get("VESPARO_CHROMIUM"), "chromium", "chromium-browser", "google-chrome"]:
        if candidate and shutil.which(candidate):
            return shutil.which(candidate)
    return None


def start_browser(chromium, driver, downloads, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1280,1600"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False,
                                              "safebrowsing.enabled": False})
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of vesparo, vesparo-drive and vesparo-image")
    parser.add_argument("--artifacts", required=True, help="folder for the screenshots")
    parser.add_argument("--chromium", help="the browser (default: chromium on PATH, or $VESPARO_CHROMIUM)")
    args = parser.parse_args()

    chromium = find_chromium(args.chromium)
    driver = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    if not chromium:
        skip("no chromium on PATH (set VESPARO_CHROMIUM or --chromium)")
    if not driver:
        skip("no chromedriver (Debian's chromium-driver) on PATH")

    work = tempfile.mkdtemp(prefix="vesparo-web-")
    root = os.path.join(work, "root")
    downloads = os.path.join(work, "downloads")
    os.makedirs(os.path.join(root, "GAMES"))
    os.makedirs(downloads)
    os.makedirs(args.artifacts, exist_ok=True)
    image_tool = os.path.join(args.bin, "vesparo-image")

    def make(path, label, disk_id):
        subprocess.run([image_tool, "create", path, "--label", label, "--id", disk_id], check=True,
                       stdout=subprocess.DEVNULL)

    make(os.path.join(root, "FIRST.D64"), "FIRST DISK", "F1")
    make(os.path.join(root, "GAMES", "SECOND.D64"), "SECOND DISK", "S2")
    make(os.path.join(work, "UPLOADED.D64"), "UPLOADED DISK", "U3")

    cable = os.path.join(work, "test.cable")
    drive = Program([os.path.join(args.bin, "vesparo-drive"), "--cable=" + cable, "--timeout", "15"], work,
                    with_input=True)
    server = Program([os.path.join(args.bin, "vesparo"), "--cable=" + cable, "/P1", "/D1541", "/FFIRST.D64",
                      "--root", root, "--control=off", "--web", "0"], work)
    browser = None
    try:
        port = server.wait_for(r"Web page http://127\.0\.0\.1:(\d+)/").group(1)
        drive.send("connect")
        drive.wait_for(r"^connected$")

        browser = start_browser(chromium, driver, downloads, os.path.join(work, "profile"))
        wait = WebDriverWait(browser, 15)
        browser.get("http://127.0.0.1:%s/" % port)

        # The served disk: its listing as the tool prints it, and a map of every block.
        wait.until(lambda b: "FIRST DISK" in b.find_element(By.ID, "listing").text)
        listing = subprocess.run([image_tool, "dir", os.path.join(root, "FIRST.D64")], check=True,
                                 capture_output=True, text=True).stdout.strip()
        assert browser.find_element(By.ID, "listing").text.strip() == listing, \
            (browser.find_element(By.ID, "listing").text, listing)
        assert browser.find_element(By.ID, "connection").text == "drive connected"
        # Everything the page loaded came from this server.
        origin = "http://127.0.0.1:%s/" % port
        loaded = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        assert loaded and all(url.startswith(origin) for url in loaded), loaded
        assert browser.find_element(By.ID, "disk-free").text == "664"
        blocks = browser.find_elements(By.CSS_SELECTOR, "#map .block:not(.n)")
        assert len(blocks) == 683, len(blocks)
        assert len(browser.find_elements(By.CSS_SELECTOR, "#map .block.s")) == 2  # header and first directory sector

        # The trace grows while the drive reads, without a reload.
        trace = browser.find_element(By.ID, "trace")
        before = trace.text.count("Sending sector")
        for sector in range(3):
            read_sector(drive, 17, sector)
        wait.until(lambda b: trace.text.count("Sending sector") >= before + 3)

        # A write shows in the map: the drive writes the header sector with track 1's
        # sector 0 taken, as a SAVE would.
        header = bytearray(open(os.path.join(root, "FIRST.D64"), "rb").read()[HEADER:HEADER + 256])
        header[4] -= 1
        header[5] &= 0xFE
        with open(os.path.join(work, "header.hex"), "w") as hexfile:
            hexfile.write(" ".join("%02X" % b for b in header) + "\n")
        assert not browser.find_elements(By.CSS_SELECTOR, "#map .block.u")
        drive.send("track 18 0")
        drive.send("write " + os.path.join(work, "header.hex"))
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#map .block.u")) == 1)
        assert browser.find_element(By.CSS_SELECTOR, "#map .block.u").get_attribute("title") == "track 1 sector 0"
        assert browser.find_element(By.ID, "disk-free").text == "663"

        # A folder entered and an image in it served by clicks: the drive reads its header.
        click(wait, 'li.item[data-file="GAMES"] button.open')
        click(wait, 'li.item[data-file="SECOND.D64"] button.serve')
        wait.until(lambda b: "SECOND DISK" in b.find_element(By.ID, "listing").text)
        label = header_label(drive)
        assert label == "SECOND DISK", label

        # An upload into the current folder is listed and can be served.
        browser.find_element(By.ID, "upload-file").send_keys(os.path.join(work, "UPLOADED.D64"))
        browser.find_element(By.CSS_SELECTOR, "#upload button[type=submit]").click()
        wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, 'li.item[data-file="UPLOADED.D64"]'))
        assert open(os.path.join(root, "GAMES", "UPLOADED.D64"), "rb").read() == \
            open(os.path.join(work, "UPLOADED.D64"), "rb").read()
        click(wait, 'li.item[data-file="UPLOADED.D64"] button.serve')
        wait.until(lambda b: "UPLOADED DISK" in b.find_element(By.ID, "listing").text)
        label = header_label(drive)
        assert label == "UPLOADED DISK", label

        # A listed image downloaded is the image on the disk, byte for byte.
        click(wait, 'li.item[data-file="SECOND.D64"] a.download')
        fetched = os.path.join(downloads, "SECOND.D64")
        wait.until(lambda b: os.path.exists(fetched) and os.path.getsize(fetched) == 174848)
        assert open(fetched, "rb").read() == open(os.path.join(root, "GAMES", "SECOND.D64"), "rb").read()

        browser.save_screenshot(os.path.join(args.artifacts, "web_page_desktop.png"))
        # On a phone's width nothing runs off the side.
        browser.set_window_size(390, 1600)
        time.sleep(0.3)
        overflow = browser.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        browser.save_screenshot(os.path.join(args.artifacts, "web_page_phone.png"))
        assert overflow <= 0, "the page is %d pixels wider than a phone" % overflow

        drive.send("quit")
        assert drive.stop() == 0
        assert server.stop() == 0
        print("the page showed the disk, followed the trace, served a clicked and an uploaded image, "
              "and downloaded an image byte for byte; screenshots in " + args.artifacts)
        return 0
    finally:
        if browser is not None:
            browser.quit()
        for program in (drive, server):
            if program.process.poll() is None:
                program.process.kill()
                program.process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
