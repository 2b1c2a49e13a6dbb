"""The page of orvane serve in headless Chromium (Debian's chromium with
chromium-driver, through python3-selenium), served by the tool from the
virtual camera on loopback.

usage: serve_page_test.py INSTALLED_TOOL SCREENSHOT.png
It takes control, starts live, checks that the counter's heat map shows the
scene (the steady spot at row 12, column 8 brighter than the background),
submits a settings change, finds it in /api/settings and what the camera
delivers for it beside the form, takes a correlated
snap, chooses the blinking spot and saves a screenshot of the page. A reload
keeps control; at 420 px the page does not scroll sideways; a page that goes
away leaves control to the next client.
Exit status 77 (skipped) when chromium, chromedriver or selenium is absent.
Chromium is found as $ORVANE_CHROMIUM or on PATH.
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serve_api_test  # noqa: E402 (the served camera)

SKIP = 77


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def browser(profile):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("python3-selenium is not installed")
    chromium = os.environ.get("ORVANE_CHROMIUM") or shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if not chromium or not os.path.exists(chromium):
        skip("no chromium (install chromium, or set ORVANE_CHROMIUM)")
    if not driver:
        skip("no chromedriver (install chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    session = webdriver.Chrome(service=Service(executable_path=driver), options=options)
    session.set_window_size(1800, 1750)
    return session


def wait_until(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


# A drag over a live map from one camera pixel (row, column) to another.
DRAG = """
const [id, r0, c0, r1, c1] = arguments, canvas = document.getElementById(id), b = canvas.getBoundingClientRect();
const rows = canvas.height / (canvas.width / 32);
const at = (r, c) => ({clientX: b.left + b.width * (c + 0.5) / 32, clientY: b.top + b.height * (r + 0.5) / rows, bubbles: true});
canvas.dispatchEvent(new MouseEvent('mousedown', at(r0, c0)));
canvas.dispatchEvent(new MouseEvent('mouseup', at(r1, c1)));
"""


# A click on camera pixel (row, column) of a map.
CLICK = """
const [id, row, column] = arguments, canvas = document.getElementById(id), b = canvas.getBoundingClientRect();
const columns = Number(canvas.dataset.columns || 32), rows = canvas.height / (canvas.width / columns);
canvas.dispatchEvent(new MouseEvent('click', {clientX: b.left + b.width * (column + 0.5) / columns,
  clientY: b.top + b.height * (row + 0.5) / rows, bubbles: true}));
"""

# Every camera pixel's colour [r, g, b] of a heat map of 32 columns.
READ_COLOUR = """
const canvas = document.getElementById(arguments[0]);
const scale = canvas.width / 32, rows = canvas.height / scale;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
const colours = [];
for (let row = 0; row < rows; ++row)
  for (let column = 0; column < 32; ++column) {
    const at = 4 * (Math.floor((row + 0.5) * scale) * canvas.width + Math.floor((column + 0.5) * scale));
    colours.push([data[at], data[at + 1], data[at + 2]]);
  }
return colours;
"""

# A drag over a plot from (x0, y0) to (x1, y1) in the values of its axes.
DRAG_PLOT = """
const [id, x0, y0, x1, y1] = arguments, canvas = document.getElementById(id), f = canvas.plotFrame;
const b = canvas.getBoundingClientRect();
const at = (x, y) => ({
  clientX: b.left + (f.left + (x - f.xr.low) / (f.xr.high - f.xr.low) * (canvas.width - f.left - f.right)) * b.width / canvas.width,
  clientY: b.top + (canvas.height - f.bottom - (y - f.yr.low) / (f.yr.high - f.yr.low) * (canvas.height - f.top - f.bottom))
           * b.height / canvas.height,
  bubbles: true});
canvas.dispatchEvent(new MouseEvent('mousedown', at(x0, y0)));
canvas.dispatchEvent(new MouseEvent('mouseup', at(x1, y1)));
"""


def read_green(driver, canvas):
    """Green rises steadily along viridis: the green of each camera pixel of a heat map."""
    return [colour[1] for colour in driver.execute_script(READ_COLOUR, canvas)]


def main():
    tool, screenshot = sys.argv[1], sys.argv[2]
    serve_api_test.TOOL = tool
    folder = tempfile.TemporaryDirectory(prefix="orvane-page-")
    profile = tempfile.TemporaryDirectory(prefix="orvane-chromium-")
    camera = serve_api_test.ServedCamera(folder.name)
    driver = None
    try:
        driver = browser(profile.name)
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import Select
        driver.get("http://127.0.0.1:%d/" % camera.port)
        find = lambda id: driver.find_element(By.ID, id)  # noqa: E731
        wait_until(lambda: find("control-state").text == "controlling", "the page to take control")
        assert "VC00000001" in find("identity").text, find("identity").text
        assert find("bits").text == "8 bit", find("bits").text
        token = driver.execute_script("return sessionStorage.getItem('orvane-control-token')")
        # A reload keeps control: the same token, and no one else may take it meanwhile.
        driver.refresh()
        wait_until(lambda: find("control-state").text == "controlling", "the reloaded page to keep control", 10)
        assert driver.execute_script("return sessionStorage.getItem('orvane-control-token')") == token
        time.sleep(4)  # past the grace a page that leaves is given
        assert camera.json("POST", "/api/control", {})[0] == 409

        find("live-toggle").click()
        drawn = lambda: [int(c.get_attribute("data-sequence") or 0) for c in driver.find_elements(By.ID, "counter1")]  # noqa: E731
        wait_until(lambda: drawn() and drawn()[0] >= 3, "live frames drawn")
        # Frames of 8-bit counts are sparse: several frames of the scene must all show the spot.
        for _ in range(3):
            green = read_green(driver, "counter1")
            assert len(green) == 2048, len(green)
            assert max(green) - min(green) > 100, "a uniform heat map"
            background = sorted(green)[len(green) // 2]
            spot = max(green[row * 32 + column] for row in (11, 12, 13) for column in (7, 8, 9))
            assert spot > background + 60, (spot, background)
            time.sleep(0.2)
        assert "frames/s" in find("frame-rate").text, find("frame-rate").text
        assert len(driver.find_elements(By.CSS_SELECTOR, "#counts tbody tr")) == 1
        # A fixed scale far above the counts leaves the map dark.
        view = find("view-form")
        Select(view.find_element(By.NAME, "scaleMode")).select_by_value("fixed")
        high = view.find_element(By.NAME, "scaleHigh")
        high.clear()
        high.send_keys("100000")
        time.sleep(0.3)
        green = read_green(driver, "counter1")
        assert max(green) - min(green) < 10, (min(green), max(green))
        Select(view.find_element(By.NAME, "scaleMode")).select_by_value("auto")
        # A region dragged over the steady spot: its sum follows the live frames.
        driver.execute_script(DRAG, "counter1", 11, 7, 13, 9)
        assert find("roi").text == "rows 11-13, columns 7-9", find("roi").text
        wait_until(lambda: int(find("roi-trace").get_attribute("data-points") or 0) >= 5, "the region's sums plotted")

        # An integration time without advanced mode is refused with the reason.
        integration = find("settings-form").find_element(By.NAME, "integration")
        integration.send_keys("2000")
        find("apply-settings").click()
        wait_until(lambda: "needs advanced mode" in find("message").text, "the integration time to be refused")
        assert camera.json("GET", "/api/settings")[1]["integration"] is None
        integration.clear()
        frames = find("settings-form").find_element(By.NAME, "frames")
        frames.clear()
        frames.send_keys("4096")
        find("apply-settings").click()
        wait_until(lambda: find("message").text == "settings applied", "the settings to be applied")
        status, settings = camera.json("GET", "/api/settings")
        assert status == 200 and settings["frames"] == 4096, settings
        # Beside the form, what the camera delivers for the settings in force.
        delivered = camera.json("GET", "/api/info")[1]["delivered"]["settings"]
        wait_until(lambda: find("delivered").text.startswith("Integration: 1040 cycles, standard\nData: 8 bit"),
                   "the delivered settings shown")
        assert "at most %d frames per snap" % delivered["maxFrames"] in find("delivered").text, find("delivered").text
        wait_until(lambda: find("live-toggle").text == "Stop live", "live to run again")

        find("snap-form").find_element(By.NAME, "correlate").click()
        # 12 levels by default: lags up to 32768 frames, of which the snap's 4096 reach only some.
        assert find("snap-form").find_element(By.NAME, "levels").get_attribute("value") == "12"
        find("snap-button").click()
        wait_until(lambda: find("message").text == "snap done", "the snap", 60)
        assert float(find("snap-progress").get_attribute("value")) == 1.0
        # Choose the blinking spot (row 34, column 15) on the mean image: its g(tau) is drawn.
        mean = find("snap-mean")
        driver.execute_script(
            "const c = arguments[0], b = c.getBoundingClientRect();"
            "c.dispatchEvent(new MouseEvent('click', {clientX: b.left + b.width * 15.5 / 32,"
            " clientY: b.top + b.height * 34.5 / 64, bubbles: true}));", mean)
        wait_until(lambda: find("pixel").text.startswith("1103 "), "the pixel to be chosen")
        # The lags no frame pair reaches (the library's zeros) are not plotted.
        _, curve = camera.json("GET", "/api/correlation?pixel=1103")
        reached = sum(1 for g in curve["g"] if g)
        assert 16 < reached < len(curve["g"]) == 104, (reached, len(curve["g"]))
        wait_until(lambda: find("correlation").get_attribute("data-points") == str(reached), "g(tau) without the unreached lags")
        time.sleep(0.5)
        os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
        driver.save_screenshot(screenshot)
        # A stream: its maps of the correlation amplitude show the blinking spot, a click its g(tau).
        threads = find("stream-form").find_element(By.NAME, "threads")
        threads.send_keys("2")
        find("stream-start").click()
        wait_until(lambda: int(find("stream-amplitude").get_attribute("data-sequence") or 0) >= 2, "the stream's maps", 30)
        assert find("live-toggle").text == "Start live"  # the run has the camera
        green = read_green(driver, "stream-amplitude")
        brightest = green.index(max(green))
        assert abs(brightest // 32 - 34) <= 1 and abs(brightest % 32 - 15) <= 1, brightest
        driver.execute_script(CLICK, "stream-amplitude", 34, 15)
        wait_until(lambda: find("stream-pixel").text.startswith("1103 "), "the stream pixel to be chosen")
        wait_until(lambda: int(find("stream-curve").get_attribute("data-points") or 0) >= 30, "the stream's g(tau)")
        assert "running" in find("stream-status").text, find("stream-status").text
        find("stream-stop").click()
        wait_until(lambda: find("message").text == "stream stopped: stopped on request", "the stream to stop", 10)
        wait_until(lambda: find("live-toggle").text == "Stop live", "live to come back after the stream", 10)
        driver.execute_script("document.getElementById('stream-section').scrollIntoView()")
        driver.save_screenshot(screenshot.replace(".png", "-stream.png"))
        driver.execute_script("scrollTo(0, 0)")

        # A phone's width: everything fits without sideways scrolling, at the largest zoom too.
        driver.set_window_size(420, 900)
        Select(view.find_element(By.NAME, "zoom")).select_by_value("2")
        time.sleep(0.5)
        widths = driver.execute_script("return [document.scrollingElement.scrollWidth, innerWidth]")
        assert widths[0] <= widths[1] <= 420, widths
        driver.save_screenshot(screenshot.replace(".png", "-narrow.png"))
        driver.set_window_size(1800, 1750)

        # A snap of minutes ends at once with the stop button.
        settings_form = find("settings-form")
        for name, value in (("frames", "1000"), ("summed", "65535"), ("deadTime", "100")):
            field = settings_form.find_element(By.NAME, name)
            field.clear()
            field.send_keys(value)
        find("snap-form").find_element(By.NAME, "correlate").click()  # off again
        find("apply-settings").click()
        wait_until(lambda: find("message").text == "settings applied", "the long settings")
        dead_time = camera.json("GET", "/api/info")[1]["delivered"]["timing"]["deadTimeNs"]
        assert dead_time["asked"] == 100 and dead_time["delivered"] != 100, dead_time  # the calibrated one nearest
        wait_until(lambda: "Dead time: %d ns (asked 100 ns)" % dead_time["delivered"] in find("delivered").text,
                   "the delivered dead time shown")
        find("snap-button").click()
        wait_until(lambda: camera.json("GET", "/api/snap")[1].get("phase") == "acquiring", "the long snap to run")
        find("snap-stop").click()
        wait_until(lambda: find("message").text == "snap stopped", "the snap to stop", 5)
        assert camera.json("GET", "/api/snap")[1]["state"] == "stopped"
        assert find("snap-stop").get_attribute("disabled") is not None
        assert find("bits").text == "16 bit", find("bits").text  # summed frames widen the counts

        # A FLIM scan over the whole 20 ns period: the library's fit over the decay, its lifetime map and the phasors.
        form = find("settings-form")
        form.find_element(By.NAME, "flimOn").click()
        for name, value in (("frames", "4"), ("summed", "50"), ("flimSteps", "20"), ("flimStartPs", "-10000")):
            field = form.find_element(By.NAME, name)
            field.clear()
            field.send_keys(value)
        find("apply-settings").click()
        wait_until(lambda: find("message").text == "settings applied", "the FLIM settings")
        flim = camera.json("GET", "/api/info")[1]["delivered"]["timing"]["flim"]
        wait_until(lambda: "gate %.1f %% (asked 10 %%)" % flim["widthPercent"]["delivered"] in find("delivered").text,
                   "the FLIM scan's delivered gate shown")
        find("snap-button").click()
        wait_until(lambda: find("message").text == "snap done", "the FLIM snap", 60)
        wait_until(lambda: int(find("phasor").get_attribute("data-points") or 0) > 500, "the phasors plotted")
        assert find("lifetime-section").is_displayed()
        wait_until(lambda: int(find("decay").get_attribute("data-points") or 0) >= 10, "the decay plotted")
        # A region dragged over the phasors around the steady spot's: exactly the pixels whose phasors
        # lie inside light up on the lifetime map.
        _, lifetimes = camera.json("GET", "/api/flim/lifetime")
        g0, s0 = lifetimes["phasor"]["g"][12 * 32 + 8], lifetimes["phasor"]["s"][12 * 32 + 8]
        box = (g0 - 0.08, g0 + 0.08, s0 - 0.08, s0 + 0.08)
        driver.execute_script(DRAG_PLOT, "phasor", box[0], box[3], box[1], box[2])
        # The box the page took from the mouse (whole screen pixels) is the one dragged.
        taken = driver.execute_script("const b = state.phasorBox; return [b.gLow, b.gHigh, b.sLow, b.sHigh];")
        assert all(abs(a - b) < 0.01 for a, b in zip(taken, box)), (taken, box)
        inside = {p for p, (g, s) in enumerate(zip(lifetimes["phasor"]["g"], lifetimes["phasor"]["s"]))
                  if g is not None and s is not None and taken[0] <= g <= taken[1] and taken[2] <= s <= taken[3]}
        assert 12 * 32 + 8 in inside and len(inside) < 1500, len(inside)
        wait_until(lambda: find("lifetime-map").get_attribute("data-highlighted") == str(len(inside)), "the selection drawn")
        lit = {p for p, colour in enumerate(driver.execute_script(READ_COLOUR, "lifetime-map")) if colour == [255, 0, 255]}
        assert lit == inside, (len(lit), len(inside), sorted(lit ^ inside)[:10])
        # The decay of a pixel clicked on the lifetime map, its fit over it on a log axis.
        driver.execute_script(CLICK, "lifetime-map", 20, 25)
        wait_until(lambda: find("pixel").text.startswith("665 "), "the lifetime map's pixel")
        wait_until(lambda: int(find("decay").get_attribute("data-fit-points") or 0) >= 3, "the fit over the decay")
        assert find("view-form").find_element(By.NAME, "decayLog").is_selected()
        # Calibrated with a reference of 2.5 ns (every pixel of this snap: the spots' lifetime).
        find("calibrate").click()
        wait_until(lambda: find("message").text == "phasors calibrated", "the calibration")
        wait_until(lambda: find("calibration").text.startswith("calibrated with a reference of 2.5 ns"), "the calibration shown")
        driver.execute_script("document.getElementById('lifetime-section').scrollIntoView()")
        driver.save_screenshot(screenshot.replace(".png", "-flim.png"))

        # A page that goes away leaves control to the next client within seconds.
        driver.get("about:blank")
        wait_until(lambda: not camera.json("GET", "/api/info")[1]["controlled"], "the closed page to leave control", 10)
        assert camera.json("POST", "/api/control", {})[0] == 200
        print("page checked; screenshot " + screenshot)
    finally:
        if driver is not None:
            driver.quit()
        # Ctrl-C ends the server, whoever holds control.
        camera.process.send_signal(signal.SIGINT)
        returncode = camera.process.wait(timeout=30)
        camera.reader.join(5)
        camera.process.stdout.close()
        profile.cleanup()
        folder.cleanup()
    assert returncode == 130 and "the camera is closed" in camera.output(), camera.output()


if __name__ == "__main__":
    main()
